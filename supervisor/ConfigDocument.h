#pragma once

#include <QByteArray>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

// The text of one of our JSON files made into a document, guarded against three kinds of text the JSON library
// handles badly. Nesting deeper than kMaxDepth is refused before anything is built, since printing a document recurses
// once per level, and so is a NUL byte anywhere, which the library takes for the end of the text. A string that is not
// UTF-8 does not sink the whole file: it is read with '?' in place of each bad byte, and the elements of the top-level
// "service" array that hold one are named, so that a reader can skip them and a writer knows that the document no
// longer says what the file says.
class ConfigDocument final
{
public:
    // Far beyond any file we or a hand edit make (a service's members sit three levels deep). Printing takes some
    // 130 bytes of stack a level in a release build and 3 KB under AddressSanitizer, so 256 levels stay well inside
    // a 1 MB stack, or the 8 MB one of a sanitizer run.
    static constexpr int kMaxDepth = 256;

    // False when the text is not one JSON value nested at most kMaxDepth levels deep and free of NUL bytes; error()
    // then says why.
    bool parse(const QByteArray& text);

    nlohmann::json& document() { return m_document; }
    const std::string& error() const { return m_error; }
    // Whether some string held bytes that are not UTF-8, which printing the document would not give back.
    bool hasForeignBytes() const { return m_foreignBytes; }
    // Whether element index of the top-level "service" array holds such a string.
    bool isForeignService(std::size_t index) const;

private:
    class Scan;

    nlohmann::json m_document;
    std::string m_error;
    std::vector<std::size_t> m_foreignServices;
    bool m_foreignBytes = false;
};
