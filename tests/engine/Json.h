#pragma once
// A small JSON reader and writer for the test engine's scenario and trace (JSON Lines).

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testengine {

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text; // UTF-8
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // A member, or a null value when absent (or when this is no object).
    const JsonValue& operator[](const std::string& key) const;
    std::string Text() const { return type == Type::String ? text : std::string(); }
};

// Parses one JSON text; throws std::runtime_error on a syntax error.
JsonValue ParseJson(const std::string& text);

// A JSON string literal (quotes included) for UTF-8 text.
std::string JsonQuote(const std::string& text);

// Builds one JSON object, member by member.
class JsonObject {
  public:
    JsonObject& Add(const std::string& key, const std::string& text);
    JsonObject& Add(const std::string& key, const char* text) {
        return Add(key, std::string(text));
    }
    JsonObject& Add(const std::string& key, bool value);
    JsonObject& Add(const std::string& key, int value);
    JsonObject& Add(const std::string& key, long long value);
    JsonObject& Add(const std::string& key, double value);
    JsonObject& AddRaw(const std::string& key, const std::string& json);
    std::string Str() const { return "{" + body_ + "}"; }

  private:
    void Key(const std::string& key);
    std::string body_;
};

} // namespace testengine
