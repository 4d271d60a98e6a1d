/*
 * Turns JSON text into a tree of values and builds JSON text back from strings, numbers and flags.
 * The reader is a recursive descent over a single position: each method starts where the previous
 * one stopped and moves on past what it consumed, and a syntax problem leaves through an exception
 * that names the offset. The writer appends members to one growing body, and the braces are added
 * only when the result is asked for. Reader and writer both treat string bytes from 0x80 up as
 * opaque, so UTF-8 passes through unchanged.
 */
#include "Json.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testengine {
namespace {

class Parser {
  public:
    explicit Parser(const std::string& text) : s_(text) {}

    JsonValue Document() {
        JsonValue value = Value();
        Blanks();
        if (pos_ != s_.size()) {
            Fail("trailing characters");
        }
        return value;
    }

  private:
    [[noreturn]] void Fail(const char* what) {
        throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(pos_));
    }
    void Blanks() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) {
            ++pos_;
        }
    }
    // Blanks are skipped even when the character does not match, so a failed try still moves the
    // position to the next token.
    bool Take(char c) {
        Blanks();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) {
            Fail("unexpected character");
        }
    }
    // Matches at the exact position without skipping blanks, which the second half of a surrogate
    // pair relies on. What follows the word is not checked here: in "truex" the x is left for the
    // caller to reject.
    bool Word(const char* word) {
        const std::string w(word);
        if (s_.compare(pos_, w.size(), w) == 0) {
            pos_ += w.size();
            return true;
        }
        return false;
    }

    JsonValue Value() {
        Blanks();
        if (pos_ >= s_.size()) {
            Fail("unexpected end");
        }
        JsonValue v;
        const char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            v.type = JsonValue::Type::Object;
            // The empty object is handled first because the loop below demands a member on every
            // pass; for the same reason {"a":1,} fails with "string expected".
            if (Take('}')) {
                return v;
            }
            do {
                Blanks();
                const std::string key = String();
                Expect(':');
                // When a key occurs twice, the later value replaces the earlier one.
                v.members[key] = Value();
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++pos_;
            v.type = JsonValue::Type::Array;
            if (Take(']')) {
                return v;
            }
            do {
                v.items.push_back(Value());
            } while (Take(','));
            Expect(']');
        } else if (c == '"') {
            v.type = JsonValue::Type::String;
            v.text = String();
        } else if (Word("true")) {
            v.type = JsonValue::Type::Bool;
            v.boolean = true;
        } else if (Word("false")) {
            v.type = JsonValue::Type::Bool;
        } else if (Word("null")) {
            v.type = JsonValue::Type::Null;
        } else {
            // strtod reports through `end` how far it read; an unmoved `end` means there was no
            // number at all, which is also how the stray bracket in [1,] is caught.
            const char* begin = s_.c_str() + pos_;
            char* end = nullptr;
            v.type = JsonValue::Type::Number;
            v.number = std::strtod(begin, &end);
            if (end == begin) {
                Fail("bad value");
            }
            pos_ += static_cast<std::size_t>(end - begin);
        }
        return v;
    }

    // Splits the code point into six-bit groups behind a lead byte that tells the length. For
    // 0x20AC the three-byte branch gives E2, 82, AC.
    void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    unsigned Hex4() {
        if (pos_ + 4 > s_.size()) {
            Fail("bad escape");
        }
        const unsigned value = static_cast<unsigned>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
        pos_ += 4;
        return value;
    }

    std::string String() {
        if (pos_ >= s_.size() || s_[pos_] != '"') {
            Fail("string expected");
        }
        ++pos_;
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) {
                Fail("bad escape");
            }
            c = s_[pos_++];
            switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                unsigned code = Hex4();
                if (code >= 0xD800 && code < 0xDC00 && Word("\\u")) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (Hex4() - 0xDC00);
                }
                AppendUtf8(out, code);
                break;
            }
            // Covers the quote, the backslash and the slash, which stand for themselves after a
            // backslash.
            default:
                out += c;
                break;
            }
        }
        // The loop ends at a closing quote or at the end of the text; only the first is a complete
        // string.
        if (pos_ >= s_.size()) {
            Fail("unterminated string");
        }
        ++pos_;
        return out;
    }

    // Held by reference, so the text must outlive the parser; ParseJson uses it up within one
    // expression.
    const std::string& s_;
    std::size_t pos_ = 0;
};

} // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // Static because a reference to it is returned. Lookups can therefore be chained through
    // absent members without a check at each step.
    static const JsonValue null;
    const auto it = members.find(key);
    return it == members.end() ? null : it->second;
}

JsonValue ParseJson(const std::string& text) {
    return Parser(text).Document();
}

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fall into the control
        // character branch below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void JsonObject::Key(const std::string& key) {
    // An empty body marks the first member, the only one without a comma before it.
    if (!body_.empty()) {
        body_ += ",";
    }
    body_ += JsonQuote(key) + ":";
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& text) {
    Key(key);
    body_ += JsonQuote(text);
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, int value) {
    // The cast selects the long long overload; without it the method would call itself forever.
    return Add(key, static_cast<long long>(value));
}

JsonObject& JsonObject::Add(const std::string& key, long long value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, double value) {
    Key(key);
    char buffer[32];
    // 17 significant digits are enough to read the same double back.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    body_ += buffer;
    return *this;
}

// The text goes in unquoted and unchecked, which allows nested arrays and objects; the caller must
// pass valid JSON.
JsonObject& JsonObject::AddRaw(const std::string& key, const std::string& json) {
    Key(key);
    body_ += json;
    return *this;
}

} // namespace testengine
