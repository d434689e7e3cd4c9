/*
 * Appends to one string in the order of the calls: family writes a metric's two header lines, and
 * both sample overloads let begin write the name and labels before adding the value and a line
 * feed. Nothing is reordered, so the caller must write a family first and keep its samples
 * together after it.
 */
#include "MetricsText.h"

#include <cmath>
#include <cstdio>

void MetricsText::family(const std::string& name, const char* type, const std::string& help)
{
    m_text += "# HELP " + name + ' ' + escapeHelp(help) + '\n';
    m_text += "# TYPE " + name + ' ' + type + '\n';
}

void MetricsText::sample(const std::string& name, const Labels& labels, double value)
{
    begin(name, labels);
    // Handled apart, as snprintf would spell these values nan and inf.
    if (std::isnan(value)) {
        m_text += "NaN";
    } else if (std::isinf(value)) {
        m_text += value > 0 ? "+Inf" : "-Inf";
    } else {
        char number[32];
        // 17 significant digits let a reader get the same double back; 0.1 is written as
        // 0.10000000000000001.
        std::snprintf(number, sizeof number, "%.17g", value);
        m_text += number;
    }
    m_text += '\n';
}

void MetricsText::sample(const std::string& name, const Labels& labels, long long value)
{
    begin(name, labels);
    m_text += std::to_string(value);
    m_text += '\n';
}

void MetricsText::begin(const std::string& name, const Labels& labels)
{
    m_text += name;
    if (labels.empty()) {
        m_text += ' ';
        return;
    }
    m_text += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0)
            m_text += ',';
        m_text += labels[i].first + "=\"" + escapeLabelValue(labels[i].second) + '"';
    }
    m_text += "} ";
}

std::string MetricsText::escapeLabelValue(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Quotes stay as they are: unlike a label value, a help text is not enclosed in them.
std::string MetricsText::escapeHelp(const std::string& help)
{
    std::string out;
    out.reserve(help.size());
    for (const char c : help) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}
