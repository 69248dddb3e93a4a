#pragma once
// A small JSON writer for the CLI's --json output: objects and arrays written in order, strings
// escaped (UTF-8 passes through; control characters become \u escapes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(std::uint64_t number);
    JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(unsigned number) { return value(static_cast<std::uint64_t>(number)); }
    JsonWriter& value(bool flag);
    JsonWriter& null();

    [[nodiscard]] const std::string& text() const { return m_out; }

private:
    void separate();

    std::string m_out;
    bool m_needComma = false;
    bool m_afterKey = false;
};

}  // namespace cli
