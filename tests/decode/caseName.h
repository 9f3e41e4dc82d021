// Names a parameterised case after the `name` text of its table row, as GoogleTest allows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

template <class Row>
std::string caseName(const testing::TestParamInfo<Row>& row) {
    std::string name = row.param.name;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}
