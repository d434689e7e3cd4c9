#include "ConfigDocument.h"

#include "Utf8Sequence.h"

#include <algorithm>

using nlohmann::json;

namespace
{

const char* const kServices = "service";

// The text with '?' for each byte inside a string that is not part of well-formed UTF-8, and the ordinals of the
// strings that held one, counted in text order, keys included. Any text the parser accepts has its strings where
// this loop sees them: a quote outside a string opens one, and a backslash inside one takes the next byte along.
QByteArray repaired(const QByteArray& text, std::vector<std::size_t>& foreignStrings)
{
    QByteArray out = text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.constData());
    const auto size = std::size_t(text.size());
    std::size_t strings = 0;
    bool inString = false;
    bool foreign = false;
    for (std::size_t i = 0; i < size;) {
        const unsigned char byte = bytes[i];
        std::size_t step = 1;
        if (!inString) {
            inString = byte == '"';
            foreign = false;
        } else if (byte == '\\') {
            step = 2;
        } else if (byte == '"') {
            if (foreign)
                foreignStrings.push_back(strings);
            ++strings;
            inString = false;
        } else if (byte >= 0x80) {
            step = Utf8Sequence::length(bytes + i, size - i);
            if (step == 0) {
                out[int(i)] = '?';
                foreign = true;
                step = 1;
            }
        }
        i += step;
    }
    return out;
}

} // namespace

// One pass over the parser's events before any document is built: stops at the first level beyond kMaxDepth, and
// tells which elements of the "service" array hold a string that was repaired.
class ConfigDocument::Scan final : public nlohmann::json_sax<json>
{
public:
    explicit Scan(const std::vector<std::size_t>& foreignStrings)
        : m_foreignStrings(foreignStrings)
    {
    }

    bool tooDeep() const { return m_tooDeep; }
    const std::string& error() const { return m_error; }
    const std::vector<std::size_t>& foreignServices() const { return m_foreignServices; }

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }

    bool string(string_t&) override
    {
        value();
        text();
        return true;
    }

    bool key(string_t& name) override
    {
        text();
        if (m_depth == 1)
            m_atServices = name == kServices;
        return true;
    }

    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const json::exception& error) override
    {
        m_error = error.what();
        return false;
    }

private:
    // A value that opens at level 2 inside the service array is its next element.
    bool value()
    {
        if (m_inServices && m_depth == 2)
            ++m_elements;
        return true;
    }

    void text()
    {
        const bool foreign = m_nextForeign < m_foreignStrings.size() && m_foreignStrings[m_nextForeign] == m_strings;
        ++m_strings;
        if (!foreign)
            return;
        ++m_nextForeign;
        if (m_inServices && m_depth >= 2 && (m_foreignServices.empty() || m_foreignServices.back() != m_elements - 1))
            m_foreignServices.push_back(m_elements - 1);
    }

    bool open(bool array)
    {
        value();
        if (m_depth == kMaxDepth) {
            m_tooDeep = true;
            return false;
        }
        // The parser keeps the last of two members with one name, so a second service array starts afresh.
        if (m_depth == 1 && m_atServices && array) {
            m_inServices = true;
            m_elements = 0;
            m_foreignServices.clear();
        }
        ++m_depth;
        return true;
    }

    bool close()
    {
        --m_depth;
        if (m_depth == 1)
            m_inServices = m_atServices = false;
        return true;
    }

    const std::vector<std::size_t>& m_foreignStrings;
    std::vector<std::size_t> m_foreignServices;
    std::string m_error;
    std::size_t m_nextForeign = 0;
    std::size_t m_strings = 0;
    std::size_t m_elements = 0;
    int m_depth = 0;
    bool m_atServices = false;
    bool m_inServices = false;
    bool m_tooDeep = false;
};

bool ConfigDocument::parse(const QByteArray& text)
{
    m_document = json();
    m_error.clear();
    m_foreignServices.clear();
    m_foreignBytes = false;

    // The parser takes a NUL for the end of the text and ignores what follows, which a rewrite would then drop.
    const int nul = text.indexOf('\0');
    if (nul >= 0) {
        m_error = "a NUL byte at offset " + std::to_string(nul);
        return false;
    }
    std::vector<std::size_t> foreignStrings;
    const QByteArray readable = repaired(text, foreignStrings);
    m_foreignBytes = !foreignStrings.empty();
    const char* const begin = readable.constData();
    const char* const end = begin + readable.size();

    Scan scan(foreignStrings);
    if (!json::sax_parse(begin, end, &scan)) {
        m_error = scan.tooDeep() ? "nesting deeper than " + std::to_string(kMaxDepth) + " levels" : scan.error();
        return false;
    }
    m_foreignServices = scan.foreignServices();
    try {
        m_document = json::parse(begin, end);
    } catch (const json::exception& e) {
        m_error = e.what();
        return false;
    }
    return true;
}

bool ConfigDocument::isForeignService(std::size_t index) const
{
    return std::binary_search(m_foreignServices.begin(), m_foreignServices.end(), index);
}
