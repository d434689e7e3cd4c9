#include "BenchReport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

// Whole numbers from 100 up, three significant digits below.
double rounded(double value)
{
    if (value == 0 || std::abs(value) >= 100)
        return std::round(value);
    const double scale = std::pow(10.0, 2 - std::floor(std::log10(std::abs(value))));
    return std::round(value * scale) / scale;
}

} // namespace

void printFigure(const BenchFigure& figure)
{
    nlohmann::ordered_json line;
    line["bench"] = figure.bench;
    line["figure"] = figure.figure;
    line["value"] = rounded(figure.value);
    line["unit"] = figure.unit;
    if (figure.reference) {
        line["reference"] = rounded(*figure.reference);
        if (*figure.reference != 0)
            line["ratio"] = rounded(figure.value / *figure.reference);
    }
    if (!figure.goal.empty())
        line["goal"] = figure.goal;
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

void progress(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
