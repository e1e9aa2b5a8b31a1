// Runs the built program as its users do, with each standard stream and
// signal set up exactly, and checks what it writes and how it ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

const std::string expected = "BEFORE: a = apple, and b = banana\n"
                             "AFTER : a = banana, and b = apple\n";

// Names each case of a table after its name field.
const auto caseName = [](const auto& c) { return std::string(c.param.name); };

std::string writeError(int err)
{
    return std::string("swap-demo: write error: ") + std::strerror(err) + "\n";
}

int sys(int result, const char* what)
{
    if (result < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return result;
}

// Owns a file descriptor; an empty one stands for a stream the program
// gets closed.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe()
{
    int fds[2];
    sys(pipe2(fds, O_CLOEXEC), "pipe2");
    return {Fd(fds[0]), Fd(fds[1])};
}

Fd openFile(const char* path, int flags)
{
    return Fd(sys(open(path, flags | O_CLOEXEC), path));
}

// An unnamed regular file, gone when its descriptor is closed.
Fd makeFile()
{
    std::string path = ::testing::TempDir() + "swap-demo-XXXXXX";
    Fd file(sys(mkostemp(path.data(), O_CLOEXEC), "mkostemp"));
    sys(unlink(path.c_str()), "unlink");
    return file;
}

struct Terminal {
    Fd master;
    Fd slave;
};

Terminal makeTerminal()
{
    Fd master(sys(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt"));
    sys(grantpt(master.get()), "grantpt");
    sys(unlockpt(master.get()), "unlockpt");
    Fd slave = openFile(ptsname(master.get()), O_RDWR | O_NOCTTY);
    return {std::move(master), std::move(slave)};
}

void writeAll(int fd, const std::string& s)
{
    if (sys(static_cast<int>(write(fd, s.data(), s.size())), "write") !=
        static_cast<int>(s.size())) {
        throw std::runtime_error("short write");
    }
}

// Reads to the end. A terminal whose other side is closed ends with EIO
// once all that was written to it has been read.
std::string readAll(int fd)
{
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            s.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno == EIO) {
            return s;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "read");
        }
    }
}

std::string describe(int status)
{
    if (WIFEXITED(status)) {
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "stopped";
}

// Somewhere for the program's output, and the way back to what reached it.
struct Sink {
    Fd out;  // the program's end
    Fd back; // the test's end; empty for a file, read back through out
};

Sink toFile()
{
    return {makeFile(), Fd()};
}

Sink toPipe()
{
    Pipe pipe = makePipe();
    return {std::move(pipe.write), std::move(pipe.read)};
}

// A terminal in raw mode, so that it passes on the bytes as they were written.
Sink toTerminal()
{
    Terminal terminal = makeTerminal();
    struct termios mode = {};
    sys(tcgetattr(terminal.slave.get(), &mode), "tcgetattr");
    cfmakeraw(&mode);
    sys(tcsetattr(terminal.slave.get(), TCSANOW, &mode), "tcsetattr");
    return {std::move(terminal.slave), std::move(terminal.master)};
}

// What reached the sink, once the program has ended. A file is read from
// its start; a pipe or terminal from the test's end, after the program's end
// is closed so that the reading stops where the writing did.
std::string collect(Sink& sink)
{
    if (sink.back.get() < 0) {
        sys(static_cast<int>(lseek(sink.out.get(), 0, SEEK_SET)), "lseek");
        return readAll(sink.out.get());
    }
    sink.out.reset();
    return readAll(sink.back.get());
}

struct Child {
    std::vector<std::string> args; // after the program's name
    int in = -1;                   // -1: the stream is closed
    int out = -1;
    bool ignoreSigpipe = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

struct Result {
    std::string status;
    std::string err;
};

// Runs the program to its end, its standard error going into a pipe that is
// read once it has ended: it writes far less than a pipe holds.
Result run(const Child& child)
{
    std::vector<std::string> args = {SWAP_DEMO_PATH};
    args.insert(args.end(), child.args.begin(), child.args.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    Pipe err = makePipe();

    pid_t pid = sys(fork(), "fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The descriptors
        // are lifted above 2 first so that placing one cannot close another.
        int from[3] = {child.in, child.out, err.write.get()};
        for (int& fd : from) {
            fd = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
        for (int target = 0; target < 3; ++target) {
            if (from[target] < 0) {
                close(target);
            } else {
                dup2(from[target], target);
            }
        }
        struct sigaction action = {};
        action.sa_handler = child.ignoreSigpipe ? SIG_IGN : SIG_DFL;
        sigaction(SIGPIPE, &action, nullptr);
        if (child.fileSizeLimit != RLIM_INFINITY) {
            // Past the limit a write then fails with EFBIG, not a signal.
            struct rlimit limit = {child.fileSizeLimit, child.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            action.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    err.write.reset();
    return {describe(status), readAll(err.read.get())};
}

struct Output {
    std::string status;
    std::string out;
    std::string err;
};

// Runs the program with its output going into a pipe.
Output runCapturing(std::vector<std::string> args, int in)
{
    Sink sink = toPipe();
    Result result = run({std::move(args), in, sink.out.get()});
    return {result.status, collect(sink), result.err};
}

// Arguments

struct Arguments {
    const char* name;
    std::vector<std::string> args;
};

class ProgramArguments : public ::testing::TestWithParam<Arguments> {};

TEST_P(ProgramArguments, AreIgnored)
{
    Fd in = openFile("/dev/null", O_RDONLY);

    Output result = runCapturing(GetParam().args, in.get());

    EXPECT_EQ(result.status, "exited with 0");
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Lists,
                         ProgramArguments,
                         ::testing::Values(Arguments{"None", {}},
                                           Arguments{"Help", {"--help"}},
                                           Arguments{"Version", {"--version"}},
                                           Arguments{"EmptyString", {""}},
                                           Arguments{"Several",
                                                     {"cherry", "date", "-x", "--", "two words"}}),
                         caseName);

// Standard input

// What the program gets as standard input, with input already waiting
// there where the kind allows it.
struct Source {
    Fd in;                   // the program's end; empty for a closed stream
    Fd other;                // the writing end, held open all through the run
    std::size_t waiting = 0; // bytes queued for the program
};

struct InputKind {
    const char* name;
    Source (*make)();
};

Source pipeWithItsWriterOpen()
{
    Pipe pipe = makePipe();
    writeAll(pipe.write.get(), "typed\n");
    return {std::move(pipe.read), std::move(pipe.write), 6};
}

Source terminalWithALineTyped()
{
    Terminal terminal = makeTerminal();
    writeAll(terminal.master.get(), "typed\n");
    // The terminal hands the line over on its own time; wait until the
    // program's end could read it.
    struct pollfd ready = {terminal.slave.get(), POLLIN, 0};
    sys(poll(&ready, 1, -1), "poll");
    return {std::move(terminal.slave), std::move(terminal.master), 6};
}

Source emptyInput()
{
    return {openFile("/dev/null", O_RDONLY), Fd(), 0};
}

Source closedInput()
{
    return {};
}

class ProgramInput : public ::testing::TestWithParam<InputKind> {};

TEST_P(ProgramInput, IsNeverRead)
{
    Source source = GetParam().make();

    Output result = runCapturing({}, source.in.get());

    EXPECT_EQ(result.status, "exited with 0");
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    if (source.waiting > 0) {
        int left = 0;
        sys(ioctl(source.in.get(), FIONREAD, &left), "FIONREAD");
        EXPECT_EQ(static_cast<std::size_t>(left), source.waiting) << "input was consumed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    ProgramInput,
    ::testing::Values(InputKind{"PipeWithItsWriterOpen", pipeWithItsWriterOpen},
                      InputKind{"TerminalWithALineTyped", terminalWithALineTyped},
                      InputKind{"Empty", emptyInput},
                      InputKind{"Closed", closedInput}),
    caseName);

// Standard output

struct OutputKind {
    const char* name;
    Sink (*make)();
};

class ProgramOutput : public ::testing::TestWithParam<OutputKind> {};

TEST_P(ProgramOutput, IsTheTwoLinesExactly)
{
    Fd in = openFile("/dev/null", O_RDONLY);
    Sink sink = GetParam().make();

    Result result = run({{}, in.get(), sink.out.get()});

    EXPECT_EQ(result.status, "exited with 0");
    EXPECT_EQ(collect(sink), expected);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         ProgramOutput,
                         ::testing::Values(OutputKind{"File", toFile},
                                           OutputKind{"Pipe", toPipe},
                                           OutputKind{"Terminal", toTerminal}),
                         caseName);

// Write failures

struct Failure {
    const char* name;
    Fd (*out)();
    bool ignoreSigpipe;
    int cause;
};

Fd fullDevice()
{
    return openFile("/dev/full", O_WRONLY);
}

Fd closedStream()
{
    return Fd();
}

Fd pipeWithoutReader()
{
    return makePipe().write;
}

class ProgramWriteFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(ProgramWriteFailure, IsNamedOnStandardErrorWithExitStatusOne)
{
    Fd in = openFile("/dev/null", O_RDONLY);
    Fd out = GetParam().out();

    Result result = run({{}, in.get(), out.get(), GetParam().ignoreSigpipe});

    EXPECT_EQ(result.status, "exited with 1");
    EXPECT_EQ(result.err, writeError(GetParam().cause));
}

INSTANTIATE_TEST_SUITE_P(
    Causes,
    ProgramWriteFailure,
    ::testing::Values(Failure{"FullDevice", fullDevice, false, ENOSPC},
                      Failure{"ClosedStandardOutput", closedStream, false, EBADF},
                      Failure{
                          "PipeWithoutReaderAndSigpipeIgnored", pipeWithoutReader, true, EPIPE}),
    caseName);

TEST(ProgramWriteFailure, OfTheSecondLineIsNamedAfterTheFirstLineIsWritten)
{
    Fd in = openFile("/dev/null", O_RDONLY);
    Sink sink = toFile();
    const std::string firstLine = expected.substr(0, expected.find('\n') + 1);

    Child child = {{}, in.get(), sink.out.get()};
    child.fileSizeLimit = firstLine.size();
    Result result = run(child);

    EXPECT_EQ(result.status, "exited with 1");
    EXPECT_EQ(result.err, writeError(EFBIG));
    EXPECT_EQ(collect(sink), firstLine);
}

TEST(ProgramWriteFailure, ToAPipeWithoutReaderEndsTheProgramBySigpipe)
{
    Fd in = openFile("/dev/null", O_RDONLY);
    Fd out = pipeWithoutReader();

    Result result = run({{}, in.get(), out.get()});

    EXPECT_EQ(result.status, "killed by signal " + std::to_string(SIGPIPE));
    EXPECT_EQ(result.err, "");
}

} // namespace
