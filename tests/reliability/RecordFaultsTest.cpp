// Regression cases of the reliability findings in the version records, against real files: a
// record file far too large to be one, and a rewrite that finds its version already current
// because another launcher merged it in the meantime.
#include "RecordFiles.h"

#include <string>

namespace {

class RecordFaults : public RecordFiles {};

TEST_F(RecordFaults, AnOversizedRecordIsRefusedBeforeItIsParsed) {
    // Well-formed, so only the size can make it fail.
    const std::string big = "<Main><Current version=\"B\" bitness=\"64\"/><!--" +
                            std::string(2 * 1024 * 1024, 'x') + "--></Main>";
    const std::string small = R"(<Main><Current version="A" bitness="64"/></Main>)";
    {
        SCOPED_TRACE("as launcher config");
        WriteBytes(launcherConfig_, big);
        const std::optional<Raised> raised = Capture([&] { form_.GetExePath(); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->className, L"EDOMParseError");
        EXPECT_EQ(ReadBytes(launcherConfig_), big);
        TakeLogLines();
        ClearInstallDir();
    }
    {
        SCOPED_TRACE("as install config: kept for the next start");
        WriteBytes(launcherConfig_, small);
        WriteBytes(installConfig_, big);
        const std::optional<Raised> raised = Capture([&] { form_.GetExePath(); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->className, L"EDOMParseError");
        EXPECT_EQ(ReadBytes(installConfig_), big);
        EXPECT_EQ(ReadBytes(launcherConfig_), small);
        ClearInstallDir();
    }
    {
        SCOPED_TRACE("a record just within the limit is read");
        const std::string padded = "<Main><Current version=\"B\" bitness=\"64\"/><!--" +
                                   std::string(512 * 1024, 'x') + "--></Main>";
        WriteBytes(launcherConfig_, padded);
        std::wstring version, bitness;
        EXPECT_FALSE(
            Capture([&] { form_.GetVersionFromConfig(launcherConfig_, version, bitness); }));
        EXPECT_EQ(version, L"B");
        ClearInstallDir();
    }
}

TEST_F(RecordFaults, ARewriteThatFindsItsVersionAlreadyCurrentWritesNothing) {
    // What a second launcher meets when a first one merged the same install config after the
    // second one had read the launcher config.
    const std::string merged =
        R"(<Main><Current version="B" bitness="64"/><Old version="A" bitness="64"/></Main>)";
    WriteBytes(launcherConfig_, merged);
    EXPECT_FALSE(
        Capture([&] { form_.WriteVersionToConfigInternal(launcherConfig_, L"B", L"64"); }));
    EXPECT_EQ(ReadBytes(launcherConfig_), merged);
    EXPECT_EQ(InstallDirEntries(),
              std::vector<std::wstring>{launcherConfig_.substr(installDir_.size() + 1)});
}

} // namespace
