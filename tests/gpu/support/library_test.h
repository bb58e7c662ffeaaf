// A fresh CPU stand-in and captured VeltCore messages for every test of the library's exports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "veltcore.h"
#include "veltcore_testing.h"

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cuda_cpu::testing::reset();
        veltcore_testing::start_capture();
    }
    void TearDown() override {
        veltcore_testing::stop_capture();
        cuda_cpu::testing::reset();
    }
    // The texts of the error messages since the test began.
    static std::vector<std::string> errors() { return veltcore_testing::captured_texts(QV_MSG_ERROR); }
};
