/*
 * Builds one JSON text in m_out as the caller's chained calls arrive, with no tree kept in memory.
 * Each value or opener first calls separate(), which puts a comma between siblings and none
 * straight after a key. Two flags carry that state from call to call. Nothing checks that opens
 * and closes balance or that keys appear only inside objects, so the caller's order of calls fixes
 * the shape of the output.
 */
#include "cli/json.h"

#include <cstdio>

namespace cli {

// After key() the pending value takes no comma. Otherwise a comma goes in only when something
// already ended at this level: for {"a":1 the next key gets ",".
void JsonWriter::separate() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_needComma) {
        m_out += ',';
    }
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    m_out += '{';
    m_needComma = false;
    return *this;
}

// Closers skip separate(), so a comma never lands before a bracket, and they set m_needComma so
// the next sibling gets one.
JsonWriter& JsonWriter::endObject() {
    m_out += '}';
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    m_out += '[';
    m_needComma = false;
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    m_out += ']';
    m_needComma = true;
    return *this;
}

// The name is written as a string value and then a colon. m_afterKey then stops the value that
// follows from getting a comma.
JsonWriter& JsonWriter::key(std::string_view name) {
    value(name);
    m_out += ':';
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    separate();
    m_out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            m_out += '\\';
            m_out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            m_out += escape;
        } else {
            m_out += c;
        }
    }
    m_out += '"';
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    separate();
    m_out += std::to_string(number);
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
    separate();
    m_out += std::to_string(number);
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    separate();
    m_out += flag ? "true" : "false";
    m_needComma = true;
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    m_out += "null";
    m_needComma = true;
    return *this;
}

}  // namespace cli
