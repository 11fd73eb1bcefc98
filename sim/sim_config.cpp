// SPDX-License-Identifier: MIT
#include "sim_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "chipset.hpp"
#include "devices.hpp"
#include "gpio.hpp"
#include "i2c_bus.hpp"
#include "i2c_slave.hpp"
#include "pin_function.hpp"
#include "profile.hpp"
#include "vcd.hpp"

namespace orvsim {

namespace {

constexpr std::array<int, 8> kCpuIdentities = {0, 10, 21, 22, 23, 24, 30, 33};
constexpr std::string_view kKeys = "distance, sensor, cpu, trace, report, chip, costs, log";

[[noreturn]] void fail(const std::string& message) {
    throw ConfigError(message);
}

// A plain decimal number in [0, max]; no sign, no blanks, no hex.
std::optional<unsigned> decimal(std::string_view s, unsigned max) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
}

std::vector<std::optional<std::uint8_t>> parse_distances(std::string_view value) {
    std::vector<std::optional<std::uint8_t>> out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t comma = value.find(',', pos);
        std::string_view item =
            value.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
        if (item == "x" || item == "X") {
            out.push_back(std::nullopt);
        } else if (auto v = decimal(item, 255)) {
            out.push_back(std::uint8_t(*v));
        } else {
            fail("distance: " + (item.empty() ? std::string("empty entry") : quote_value(item)) +
                 " is neither a byte 0-255 nor x (in " + quote_value(value) + ")");
        }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return out;
}

// costs=port:1000,tsc:2000: each name at most once, nanoseconds in decimal.
void parse_costs(std::string_view value, SimConfig& config) {
    std::size_t pos = 0;
    for (;;) {
        std::size_t comma = value.find(',', pos);
        std::string_view item =
            value.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
        std::size_t colon = item.find(':');
        std::string_view name = item.substr(0, colon);
        std::optional<Nanos>* slot = name == "port"   ? &config.port_cost
                                     : name == "tsc"  ? &config.tsc_cost
                                     : name == "tick" ? &config.tick_cost
                                     : name == "irq"  ? &config.irq_cost
                                                      : nullptr;
        // Up to a millisecond, in decimal: enough for any access, and small
        // enough that no sum of them overflows.
        std::optional<Nanos> ns;
        if (colon != std::string_view::npos) {
            std::string_view digits = item.substr(colon + 1);
            Nanos v = 0;
            bool ok = !digits.empty() && digits.size() <= 7;
            for (char c : digits) {
                ok = ok && c >= '0' && c <= '9';
                v = v * 10 + Nanos(c - '0');
            }
            if (ok && v <= kMilli) ns = v;
        }
        if (!slot || !ns)
            fail("costs: " + (item.empty() ? std::string("empty entry") : quote_value(item)) +
                 " is not NAME:NANOSECONDS (port, tsc, tick or irq; 0 to 1000000)");
        // Every wait of the library ends by reading a counter until enough
        // time has passed; reads that cost nothing would never get there, and
        // the program would hang in its first wait.
        if (*ns == 0 && (name == "tsc" || name == "tick"))
            fail("costs: " + std::string(name) +
                 ":0 would stop virtual time (a wait reads the counter until time has passed); "
                 "give it at least 1 ns");
        if (*slot) fail("costs: " + std::string(name) + " is given twice");
        *slot = *ns;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Kernel file systems whose entries look like files but hold nothing
// written to them: a trace there is lost (or, as root, its first write fails
// only at the end of the run). The magic numbers statfs reports for them are
// written out here rather than taken from <linux/magic.h>, so that toolchains
// without kernel headers (the board's own) build the virtual board too.
bool on_kernel_file_system(const std::string& path) {
    constexpr std::array<unsigned long, 7> kernel_magics = {
        0x9fa0,      // proc
        0x62656572,  // sysfs
        0x64626720,  // debugfs
        0x74726163,  // tracefs
        0x73636673,  // securityfs
        0x27e0eb,    // cgroup
        0x63677270,  // cgroup2
    };
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(kernel_magics.begin(), kernel_magics.end(), type) != kernel_magics.end();
}

std::string parent_of(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

// The absolute path a file that does not exist yet would be created at:
// its folder with every link and `..` resolved, then the last name, a
// symbolic link there (one that points nowhere yet) followed. Empty when the
// folder does not exist.
std::string where_created(const std::string& path, int links = 0) {
    std::string leaf = std::filesystem::path(path).filename().string();
    char buf[PATH_MAX];
    if (leaf.empty() || leaf == "." || leaf == ".." || !::realpath(parent_of(path).c_str(), buf))
        return "";
    std::string dir = buf;
    std::string full = (dir == "/" ? "" : dir) + "/" + leaf;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return full;
    ssize_t n = ::readlink(full.c_str(), buf, sizeof buf - 1);
    if (n <= 0 || links > 40) return "";
    std::string target(buf, std::size_t(n));
    return where_created(target[0] == '/' ? target : dir + "/" + target, links + 1);
}

// What a name given for a board file refers to: the file itself when it
// exists (device and inode: hard links and /proc/self/fd names included),
// otherwise the folder it would be created in (device and inode: bind
// mounts of one folder included) and its name there.
struct FileIdentity {
    bool exists = false;
    bool known = false;  // false: no place it could be created at
    dev_t dev = 0;
    ino_t ino = 0;
    std::string leaf;  // of a file not there yet, in the folder dev/ino
};

FileIdentity identity(const std::string& path) {
    FileIdentity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = id.known = true;
    } else {
        std::string created_at = where_created(path);
        if (created_at.empty() || ::stat(parent_of(created_at).c_str(), &st) != 0) return id;
        id.known = true;
        id.leaf = created_at.substr(created_at.rfind('/') + 1);
    }
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

// Two names for one file: the file written last would replace the other.
bool same_file(const std::string& a, const std::string& b) {
    FileIdentity x = identity(a), y = identity(b);
    if (x.exists != y.exists || !x.known || !y.known) return false;
    return x.dev == y.dev && x.ino == y.ino && x.leaf == y.leaf;
}

// A path that cannot be written should stop the run before it starts, not
// lose the output at its end; but a run that is refused must leave the file
// as it was, so this only asks, and creates or empties nothing.
void check_writable(const std::string& key, const std::string& path) {
    struct stat st {};
    std::string dir;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fail(key + ": " + quote_value(path) + " is a folder");
        if (on_kernel_file_system(path))
            fail(key + ": " + quote_value(path) + " is a kernel file (/proc, /sys), not a file");
        // No open() reaches a socket: it would fail only once the board
        // runs, after the other files were emptied.
        if (S_ISSOCK(st.st_mode)) fail(key + ": " + quote_value(path) + " is a socket, not a file");
        bool ok;
        if (S_ISREG(st.st_mode)) {
            // Opening without O_TRUNC changes nothing, and it asks what the
            // later open will meet: a read-only file system, a program that
            // is running (ETXTBSY), rights that access() overlooks.
            int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            ok = fd >= 0;
            if (ok) ::close(fd);
        } else {
            // A device or a pipe: opening one may have effects of its own.
            ok = ::access(path.c_str(), W_OK) == 0;
        }
        if (!ok) fail(key + ": cannot write " + quote_value(path));
        return;
    }
    std::string target = errno == ENOENT ? where_created(path) : "";
    if (!target.empty()) dir = parent_of(target);
    // Asked first, so that root (whom access() lets write there) and
    // everyone else hear the same reason.
    if (!dir.empty() && on_kernel_file_system(dir))
        fail(key + ": " + quote_value(path) + " is a kernel file (/proc, /sys), not a file");
    if (target.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(dir.c_str(), W_OK | X_OK) != 0)
        fail(key + ": cannot write " + quote_value(path));
}

std::optional<Nanos> resolution(std::string_view s) {
    constexpr std::pair<std::string_view, Nanos> kUnits[] = {
        {"1ns", 1},      {"10ns", 10},      {"100ns", 100},  {"1us", 1000},
        {"10us", 10000}, {"100us", 100000}, {"1ms", 1000000}};
    for (const auto& [name, ns] : kUnits)
        if (s == name) return ns;
    return std::nullopt;
}

}  // namespace

SimConfig parse_sim_config(std::string_view text) {
    SimConfig config;
    std::vector<std::string> seen;
    bool distance_given = false;

    std::size_t pos = 0;
    while (pos < text.size()) {
        if (blank(text[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && !blank(text[end])) ++end;
        std::string_view word = text.substr(pos, end - pos);
        pos = end;

        std::size_t eq = word.find('=');
        if (eq == std::string_view::npos || eq == 0)
            fail(quote_value(word) + " is not key=value (keys: " + std::string(kKeys) + ")");
        std::string key(word.substr(0, eq));
        std::string_view value = word.substr(eq + 1);

        // Named before anything else is said of it (a key given twice
        // included), so that a long bad key is quoted only in part.
        constexpr std::string_view kKnown[] = {"distance", "sensor", "cpu",   "trace",
                                               "report",   "chip",   "costs", "log"};
        if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown))
            fail("unknown key " + quote_value(key) + " (keys: " + std::string(kKeys) + ")");
        // chip= names a different chip each time; every other key can only
        // mean one thing, and a second one would silently win.
        if (key != "chip") {
            if (std::find(seen.begin(), seen.end(), key) != seen.end())
                fail(key + " is given twice");
            seen.push_back(key);
        }

        if (key == "distance") {
            config.distances = parse_distances(value);
            distance_given = true;
        } else if (key == "sensor") {
            if (value == "present")
                config.sensor = true;
            else if (value == "absent")
                config.sensor = false;
            else
                fail("sensor: " + quote_value(value) + " is neither present nor absent");
        } else if (key == "cpu") {
            auto v = decimal(value, 99);
            if (!v || std::find(kCpuIdentities.begin(), kCpuIdentities.end(), int(*v)) ==
                          kCpuIdentities.end())
                fail("cpu: " + quote_value(value) +
                     " is not a processor identity (0, 10, 21, 22, 23, 24, 30 or 33)");
            config.cpu = int(*v);
        } else if (key == "trace") {
            std::size_t comma = value.rfind(',');
            if (comma != std::string_view::npos) {
                auto unit = resolution(value.substr(comma + 1));
                if (!unit)
                    fail("trace: " + quote_value(value.substr(comma + 1)) +
                         " is not a resolution (1ns, 10ns, 100ns, 1us, 10us, 100us or 1ms)");
                config.trace_resolution = *unit;
                value = value.substr(0, comma);
            }
            if (value.empty()) fail("trace: needs a file name");
            config.trace = std::string(value);
        } else if (key == "report" || key == "log") {
            if (value.empty()) fail(key + ": needs a file name");
            (key == "report" ? config.report : config.log) = std::string(value);
        } else if (key == "costs") {
            parse_costs(value, config);
        } else if (key == "chip") {
            std::string error;
            auto chip = parse_chip_option(value, &error);
            if (!chip) fail(error);
            config.chips.push_back(std::move(*chip));
        }
    }
    if (distance_given && !config.sensor)
        fail("distance: there is no sensor to measure it (sensor=absent)");
    return config;
}

void check_board_files(const SimConfig& config) {
    const std::pair<const char*, const std::string*> files[] = {
        {"trace", &config.trace}, {"report", &config.report}, {"log", &config.log}};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = i + 1; j < 3; ++j)
            if (!files[i].second->empty() && !files[j].second->empty() &&
                same_file(*files[i].second, *files[j].second))
                fail(std::string(files[i].first) + " and " + files[j].first +
                     " name the same file " + quote_value(*files[i].second));
    for (const auto& [key, path] : files) {
        if (path->empty()) continue;
        for (const auto& [kept, what] : config.kept_files)
            if (same_file(*path, kept))
                fail(std::string(key) + ": " + quote_value(*path) + " is " + what);
    }
    if (!config.report.empty()) check_writable("report", config.report);
    if (!config.trace.empty()) check_writable("trace", config.trace);
    if (!config.log.empty()) check_writable("log", config.log);
}

std::unique_ptr<Board> make_board(const SimConfig& config) {
    // Every check that can refuse comes before the trace file is opened.
    check_board_files(config);
    auto board = std::make_unique<Board>(Profile::for_cpu(config.cpu));
    if (config.port_cost) board->costs.port_access = *config.port_cost;
    if (config.tsc_cost) board->costs.tsc_read = *config.tsc_cost;
    if (config.tick_cost) board->costs.tick_read = *config.tick_cost;
    if (config.irq_cost) board->costs.irq_flag = *config.irq_cost;
    // A console session runs for as long as the user likes; an access log
    // nobody reads would only grow.
    board->set_logging(!config.log.empty());
    if (config.sensor)
        board->decoder(0).attach(UltrasonicSensor::kAddress,
                                 std::make_shared<UltrasonicSensor>(config.distances));
    for (const ChipOption& chip : config.chips) {
        std::string error;
        if (!attach_chip(*board, chip, &error)) fail(error);
    }
    if (!config.trace.empty()) {
        try {
            board->start_trace(config.trace, config.trace_resolution);
        } catch (const std::exception&) {
            fail("trace: cannot write " + quote_value(config.trace));
        }
    }
    return board;
}

std::string quote_value(std::string_view value) {
    // Enough for any path or value worth reading back in a message.
    constexpr std::size_t kShown = 100;
    if (value.size() <= kShown) return "'" + std::string(value) + "'";
    return "'" + std::string(value.substr(0, kShown)) + "...' (" + std::to_string(value.size()) +
           " characters)";
}

void keep_standard_files(SimConfig& config) {
    const char* const names[] = {"the program's standard input", "the program's standard output",
                                 "the program's standard error"};
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            config.kept_files.emplace_back("/proc/self/fd/" + std::to_string(fd), names[fd]);
    }
}

void say_unwritten(const char* what, const std::string& path) {
    std::fprintf(stderr, "orvkit-sim: %s: cannot write %s in full\n", what,
                 quote_value(path).c_str());
}

bool finish_trace(Board& board) {
    VcdTrace* trace = board.trace();
    if (!trace || trace->close()) return true;
    say_unwritten("trace", trace->path());
    return false;
}

bool write_file_through(const char* what, const std::string& path,
                        const std::function<bool(std::FILE*)>& write) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    bool written = f && write(f);
    if (f && std::fclose(f) != 0) written = false;
    if (!written) say_unwritten(what, path);
    return written;
}

bool write_whole_file(const char* what, const std::string& path, const std::string& text) {
    return write_file_through(what, path, [&text](std::FILE* f) {
        return std::fwrite(text.data(), 1, text.size(), f) == text.size();
    });
}

std::string board_report(Board& board) {
    const Profile& p = board.profile();
    std::uint32_t cc = board.chipset().sb(pci::kPinFunction);
    Gpio& gpio = board.gpio();
    // Both modules' pin-function bits and their four GPIO port 3 pins, as
    // the board powered up.
    bool restored = (cc & pci::kPinFunctionMask) == (p.sb_cc & pci::kPinFunctionMask) &&
                    (gpio.dir(3) & 0xF0) == (p.gpio3_dir & 0xF0) &&
                    (gpio.data(3) & 0xF0) == (p.gpio3_data & 0xF0);
    auto sensor = std::dynamic_pointer_cast<UltrasonicSensor>(
        board.decoder(0).device(UltrasonicSensor::kAddress));
    I2cBus& bus = board.bus(0);

    char buf[160];
    std::snprintf(buf, sizeof buf, "sb_cc=0x%08x\ngpio3_dir=0x%02x\ngpio3_data=0x%02x\n",
                  unsigned(cc), gpio.dir(3), gpio.data(3));
    std::ostringstream out;
    out << buf << "pins=" << (restored ? "restored" : "changed") << '\n'
        << "i2c0_scl=" << bus.level(Line::scl) << "\ni2c0_sda=" << bus.level(Line::sda) << '\n'
        << "sensor_reads=" << (sensor ? sensor->measurements() : 0) << '\n';
    return out.str();
}

}  // namespace orvsim
