#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The path and the named values of a request, read from its target and its form body the way the routes have always
// read them: the target ends at '#', splits at '?' into path and query, the path is percent-decoded ("%XX" and
// "%uXXXX"), and each "name=value" pair of the query and of the form is trimmed of blanks and decoded with '+' as a
// blank. Clients depend on these details, so they stay as they are, odd ones included.
class RequestValues final
{
public:
    // Empty when the target holds more than one query part, such as "/a?b?c".
    static std::optional<RequestValues> fromTarget(std::string_view target);

    // Adds the pairs of an application/x-www-form-urlencoded body after those of the query string.
    void addForm(std::string_view body);

    const std::string& path() const { return m_path; }
    // The first value given under that name, or the empty text.
    std::string value(std::string_view name) const;

    static std::string decode(std::string_view text, bool plusIsBlank);

private:
    void addPairs(std::string_view text);

    std::string m_path;
    std::vector<std::pair<std::string, std::string>> m_values;
};
