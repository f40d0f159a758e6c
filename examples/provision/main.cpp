// provision FILE REALM USER: reads the password as one line of standard input and
// keeps USER's stored digest in FILE (one "user:digest" line per user).
#include <fstream>
#include <iostream>
#include <map>

#include "host/byte_buffer.h"
#include "host/provisioning.h"

using namespace zx8::host;

// Sets one user's password in a text file. main checks the arguments and the password line before
// it loads the module, then hands Provisioning a FileStore. The store reads the file into a map
// once, answers look-ups from that map and rewrites the whole file after a change, so users come
// out sorted by name.
class FileStore final : public CredentialStore {
public:
    explicit FileStore(std::string file) : file(std::move(file))
    {
        // A file that cannot be opened gives no lines, and the map starts empty.
        std::ifstream in(this->file);
        for (std::string line; std::getline(in, line);) {
            // Splits at the last colon: "a:b:12" gives user "a:b" and digest "12". A line without
            // a colon is not kept.
            if (const size_t colon = line.rfind(':'); colon != std::string::npos)
                digests[line.substr(0, colon)] = line.substr(colon + 1);
        }
    }
    void LookUp(std::string_view user, LookupCompletion done) override
    {
        auto found = digests.find(std::string(user));
        found != digests.end() ? done.Found(found->second) : done.NotFound();
    }
    Status Put(std::string_view user, std::string_view digest) override
    {
        digests[std::string(user)] = digest;
        return Save();
    }
    // An unknown user gives E_FAIL and leaves the file untouched.
    Status Remove(std::string_view user) override { return digests.erase(std::string(user)) ? Save() : zx8::E_FAIL; }

private:
    Status Save()
    {
        std::ofstream out(file, std::ios::trunc);
        for (const auto& [user, digest] : digests) out << user << ':' << digest << '\n';
        // Flushed before the test, so that a failed write of buffered text shows in the stream's
        // state, as a failed open does.
        out.flush();
        return out ? zx8::S_OK : zx8::E_FAIL;
    }
    std::string file;
    std::map<std::string, std::string> digests;
};

int main(int argc, char** argv)
{
    if (argc != 4) return std::cerr << "usage: provision FILE REALM USER < password\n", 2;
    const std::string user = argv[3];
    if (user.empty() || user.find_first_of(":\"") != std::string::npos)
        return std::cerr << "provision: a user name is not empty and has no colon or quote\n", 2;
    std::string password;
    if (!std::getline(std::cin, password) || password.empty()) return std::cerr << "provision: no password\n", 2;
    const Module module = Module::Load(ZX8_MODULE);
    if (!module) return std::cerr << module.Message() << "\n", 4;
    const Status status =
        Provisioning(module, {argv[2], std::make_shared<FileStore>(argv[1])}).SetPassword(user, password);
    // Comes before the status test, so the failing return passes through it too.
    WipeString(password);
    if (!status) return std::cerr << "provision: the store did not take the password: " << status.Text() << "\n", 1;
    std::cout << "kept the stored digest of " << user << " in " << argv[1] << "\n";
    return 0;
}
