#pragma once
// A temporary folder with a store, and the calls the program tests share.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace hostprog {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // `user add` with the password on standard input; expects success.
    void AddUser(const std::string& name, const std::string& password);
    // `get` of a path on the server with the password on standard input.
    Outcome Get(int port, const std::string& path, const std::string& user, const std::string& password,
                std::vector<std::string> extra = {});
    std::vector<std::string> StoreArgs() const { return {"--store", store.string(), "--realm", realm}; }

    std::filesystem::path folder;
    std::filesystem::path store;
    std::string realm = "Test Realm";
};

struct RawResponse {
    int status = 0;
    std::string head;  // the status line and headers
    std::string body;
};
// Sends the request text as it is and reads the whole answer.
RawResponse SendRaw(int port, const std::string& request);
// A GET of the target with the given extra header lines (each ending in \r\n).
RawResponse RawGet(int port, const std::string& target, const std::string& headerLines = "");
// The value of a header in a raw answer, empty when absent.
std::string HeaderOf(const RawResponse& response, const std::string& name);

}  // namespace hostprog
