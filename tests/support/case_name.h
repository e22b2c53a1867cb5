// Test support: parameterised cases named after their descriptions, so a
// failing case reads as what it checks, not as a number.
#pragma once

#include <gtest/gtest.h>

#include <string>

// The description with every run of bytes that may not stand in a test name
// turned into one "_". GoogleTest refuses two cases of the same name, so two
// descriptions that differ only in punctuation show up at once.
inline std::string NameFromDescription(const std::string& desc) {
  std::string name;
  for (char c : desc) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "unnamed" : name;
}

// For INSTANTIATE_TEST_SUITE_P, on any case type with a `desc` member.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return NameFromDescription(info.param.desc);
  }
};
