/*
 * Runs a private PostgreSQL server for a test by starting the installed tools as child processes
 * and talking to the result through libpq. The constructor claims a temporary folder and a port,
 * Start makes the cluster, launches the server and adds the database, and Stop or the destructor
 * ends it. The folder ties the steps together: it holds the data, the logs, the password files and
 * the Unix socket that Query connects through. A Start after a Stop reuses the same data.
 */
#include "tests/support/TestPostgres.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace trelvik::testing {
namespace {

fs::path BinDir()
{
    // An empty variable counts as unset.
    if (const char* dir = std::getenv("TRELVIK_PG_BIN"); dir != nullptr && *dir != '\0') return dir;
    return "/usr/lib/postgresql/15/bin";
}

// Binds to port 0 so that the kernel picks an unused port, then reads the choice back with
// getsockname. A failure of either call leaves 0, which Start refuses.
int FreeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(s);
    return port;
}

std::string Slurp(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::string> TestPostgres::Missing()
{
    for (const char* tool : {"initdb", "pg_ctl", "postgres"}) {
        if (::access((BinDir() / tool).c_str(), X_OK) != 0) {
            return "no PostgreSQL server here (" + (BinDir() / tool).string() +
                   " is missing; Debian's postgresql-15 package has it)";
        }
    }
    if (::geteuid() == 0 && ::getpwnam("nobody") == nullptr) return "running as root, and no user nobody to run the server";
    return std::nullopt;
}

TestPostgres::TestPostgres()
{
    std::string pattern = (fs::temp_directory_path() / "trelvik-pg-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself. When it fails, dir_ stays empty, and Start
    // checks for that.
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    root_ = ::geteuid() == 0;
    if (root_) {
        if (const passwd* nobody = ::getpwnam("nobody")) {
            uid_ = nobody->pw_uid;
            gid_ = nobody->pw_gid;
        }
        if (::chown(dir_.c_str(), uid_, gid_) != 0) dir_.clear();
    }
    port_ = FreeLoopbackPort();
}

TestPostgres::~TestPostgres()
{
    if (running_) Stop("immediate");
    // Whatever pg_ctl did: no postmaster of this test outlives it.
    std::ifstream pidFile(dir_ / "data" / "postmaster.pid");
    pid_t pid = 0;
    // The first line of postmaster.pid is the server's process id. A clean stop removes the file,
    // so the read fails and nothing is killed.
    if (pidFile >> pid && pid > 0) ::kill(pid, SIGKILL);
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

int TestPostgres::Run(const std::vector<std::string>& argv, bool asServerUser) const
{
    const fs::path log = dir_ / "tool.log";
    const pid_t child = ::fork();
    if (child == 0) {
        // Opened before the change of user, so the tool can write to it whoever owns the file.
        // Appending keeps the output of earlier tools.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(out);
        }
        if (::chdir(dir_.c_str()) != 0) _exit(126);
        if (asServerUser && root_) {
            // The groups go first: after setuid the process would no longer have the right to
            // change them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) _exit(126);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and buffered output that
        // fork copied from the test.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    // A tool killed by a signal gives 128 plus the signal's number, so SIGKILL (9) reads as 137
    // and cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool TestPostgres::Start(std::string& error)
{
    if (dir_.empty() || port_ == 0) {
        error = "no temporary folder or free port for the server";
        return false;
    }
    if (!initialised_) {
        const fs::path pwfile = dir_ / "pwfile";
        std::ofstream(pwfile) << kPassword << "\n";
        // initdb reads this file as the server's user, not as root.
        if (root_ && ::chown(pwfile.c_str(), uid_, gid_) != 0) {
            error = "cannot give the password file to nobody";
            return false;
        }
        if (Run({(BinDir() / "initdb").string(), "-D", (dir_ / "data").string(), "-U", "trelvik", "-E", "UTF8",
                 "--locale=C", "--no-sync", "--auth-local=trust", "--auth-host=scram-sha-256",
                 "--pwfile=" + pwfile.string()},
                true) != 0) {
            error = "initdb failed: " + Slurp(dir_ / "tool.log");
            return false;
        }
        // Set only after initdb has succeeded, so a later Start keeps the data already there.
        initialised_ = true;
    }
    // -k puts the Unix socket into the test's folder, where Query looks for it.
    const std::string options = "-p " + std::to_string(port_) + " -k " + dir_.string() +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=40";
    if (Run({(BinDir() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l", (dir_ / "server.log").string(),
             "-w", "-t", "60", "-o", options, "start"},
            true) != 0) {
        error = "pg_ctl start failed: " + Slurp(dir_ / "tool.log") + Slurp(dir_ / "server.log");
        return false;
    }
    // Set before the database is made, so that the destructor stops the server even if that step
    // fails.
    running_ = true;
    // The database the benches use.
    const auto exists = Query("SELECT 1", error);
    // On the first start the query fails because "line" does not exist yet; a restart finds it and
    // skips this.
    if (!exists) {
        // "line" is made over the maintenance database.
        PGconn* conn = PQconnectdb(("host=" + dir_.string() + " port=" + std::to_string(port_) +
                                    " dbname=postgres user=trelvik")
                                       .c_str());
        PGresult* made = PQexec(conn, "CREATE DATABASE line");
        const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
        if (!ok) error = "CREATE DATABASE line failed: " + std::string(PQerrorMessage(conn));
        PQclear(made);
        PQfinish(conn);
        if (!ok) return false;
        error.clear();
    }
    return true;
}

bool TestPostgres::Stop(const char* mode)
{
    if (!running_) return true;
    const bool ok = Run({(BinDir() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", mode, "-w", "-t",
                         "60", "stop"},
                        true) == 0;
    if (ok) running_ = false;
    return ok;
}

std::string TestPostgres::Connection(const std::string& user) const
{
    // No password is included; libpq looks it up in the file that PGPASSFILE names.
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=line user=" + user;
}

std::optional<std::string> TestPostgres::Query(const std::string& sql, std::string& error) const
{
    // Over the server's socket in the folder: trusted, no password needed.
    PGconn* conn = PQconnectdb(
        ("host=" + dir_.string() + " port=" + std::to_string(port_) + " dbname=line user=trelvik").c_str());
    std::optional<std::string> value;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* result = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        // No row and an SQL NULL both come back as an empty string; a failure leaves the optional
        // without a value.
        if (status == PGRES_TUPLES_OK) value = PQntuples(result) > 0 ? std::string(PQgetvalue(result, 0, 0)) : std::string();
        else if (status == PGRES_COMMAND_OK) value = std::string();
        else error = PQerrorMessage(conn);
        PQclear(result);
    }
    PQfinish(conn);
    return value;
}

void TestPostgres::UsePassword(const std::string& password) const
{
    const fs::path file = dir_ / ("pgpass-" + std::to_string(::getpid()));
    // The fields are host, port, database, user and password; the star matches any database.
    std::ofstream(file, std::ios::trunc) << "127.0.0.1:" << port_ << ":*:trelvik:" << password << "\n";
    // libpq ignores a password file that the group or others can access.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("PGPASSFILE", file.c_str(), 1);
}

}  // namespace trelvik::testing
