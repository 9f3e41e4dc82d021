// Parameterised cases named after the `name` text of their table row: as the case's name, and as
// what GoogleTest prints for the parameter (so that test lists show the row's name rather than a
// dump of its bytes).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>

template <class Row>
concept NamedRow = requires(const Row& row) {
    std::string(row.name);
};

template <NamedRow Row>
std::string caseName(const testing::TestParamInfo<Row>& row) {
    std::string name = row.param.name;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// GoogleTest finds PrintTo beside the parameter's type; test tables live in the unnamed namespace
// of their file, which is this one.
namespace {

template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

}  // namespace
