#pragma once
// A real PostgreSQL 15 server of a test's own: initdb and pg_ctl of
// Debian's postgresql-15 in a temporary folder, on a free loopback port, as
// an unprivileged user (as root, the system user nobody owns the folder and
// runs the server). The superuser "trelvik" logs in over TCP with a
// password (scram-sha-256) that the test's PGPASSFILE holds. The server is
// stopped and its folder removed when the object goes, even when the test
// failed.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trelvik::testing {

class TestPostgres {
public:
    static constexpr const char* kPassword = "line-secret";

    // Why no server can be started here (its binaries missing), or nothing.
    static std::optional<std::string> Missing();

    TestPostgres();
    ~TestPostgres();
    TestPostgres(const TestPostgres&) = delete;
    TestPostgres& operator=(const TestPostgres&) = delete;

    // initdb (once) and start; false with the server's log in `error`.
    bool Start(std::string& error);
    // pg_ctl stop: "fast" ends the sessions and shuts down cleanly,
    // "immediate" as if the server were killed.
    bool Stop(const char* mode = "fast");
    bool Running() const { return running_; }

    int Port() const { return port_; }
    // key=value words for the database "line" (made by Start).
    std::string Connection(const std::string& user = "trelvik") const;
    // Runs SQL as the superuser on "line"; the first value of the first row
    // (empty when none), or nothing when it failed (`error` says why).
    std::optional<std::string> Query(const std::string& sql, std::string& error) const;
    // A password file of the test's naming `password` for this server,
    // mode 0600, set as PGPASSFILE.
    void UsePassword(const std::string& password) const;

private:
    int Run(const std::vector<std::string>& argv, bool asServerUser) const;

    std::filesystem::path dir_;
    int port_ = 0;
    bool initialised_ = false;
    bool running_ = false;
    bool root_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace trelvik::testing
