#pragma once

#include <optional>
#include <string>
#include <vector>

// One measured figure. Printed as a single JSON line on stdout, so that all benches add up to one table.
struct BenchFigure {
    std::string bench;
    std::string figure;
    double value = 0;
    std::string unit;
    std::optional<double> reference;
    std::string goal;
};

void printFigure(const BenchFigure& figure);

// Human-readable progress goes to stderr and never mixes with the figures.
void progress(const std::string& text);

double median(std::vector<double> values);
