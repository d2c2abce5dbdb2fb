#pragma once
// What the tests against a line's server share: a PostgreSQL 15 of the
// test's own (TestPostgres), started with its password file in use, and a
// temporary folder named after the test; the test is skipped, saying why,
// where the server's binaries are missing. Both go when the test ends, even
// when it failed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/TestPostgres.h"

namespace trelvik::testing {

class PostgresTest : public ::testing::Test {
protected:
    explicit PostgresTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override
    {
        if (const auto missing = TestPostgres::Missing()) GTEST_SKIP() << *missing;
        folder_ = std::filesystem::temp_directory_path() /
                  (prefix_ + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        server_ = std::make_unique<TestPostgres>();
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        server_->UsePassword(TestPostgres::kPassword);
    }

    void TearDown() override
    {
        server_.reset();  // stopped even when the test failed
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The first value of `sql`'s first row, as the superuser.
    std::string Scalar(const std::string& sql)
    {
        std::string error;
        const auto value = server_->Query(sql, error);
        EXPECT_TRUE(value) << error;
        return value.value_or("");
    }

    std::filesystem::path folder_;
    std::unique_ptr<TestPostgres> server_;

private:
    std::string prefix_;
};

}  // namespace trelvik::testing
