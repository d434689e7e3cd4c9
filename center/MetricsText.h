#pragma once

#include <string>
#include <utility>
#include <vector>

// Builds a page of the Prometheus text exposition format: a family's HELP and TYPE lines, then its samples, with
// label values and help texts escaped as the format asks.
class MetricsText final
{
public:
    using Labels = std::vector<std::pair<std::string, std::string>>;

    void family(const std::string& name, const char* type, const std::string& help);
    void sample(const std::string& name, const Labels& labels, double value);
    void sample(const std::string& name, const Labels& labels, long long value);
    const std::string& text() const { return m_text; }

    static std::string escapeLabelValue(const std::string& value);
    static std::string escapeHelp(const std::string& help);

private:
    void begin(const std::string& name, const Labels& labels);

    std::string m_text;
};
