/*
 * Stops a running program's main thread at the entry of a named function, using ptrace and a trap
 * instruction written into its code. The constructor finds the function in the program's symbol
 * table, turns that into a run-time address, attaches, writes the trap and lets the thread go on.
 * From then on `step` takes in the wait statuses and sets `held_` or `end_`, which the waiting
 * methods and the destructor poll. ptrace takes requests only from the thread that attached, so
 * one thread must construct, wait on and destroy the object.
 */
#include "support/MainThreadBreakpoint.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quoravel::test {

namespace {

// Reads errno, so it has to come straight after the failed call, before another call can overwrite
// it.
std::string systemFailure(const std::string& what) { return what + ": " + std::strerror(errno); }

// The program's file, mapped for reading.
class MappedFile {
public:
    // A file that can't be opened or mapped, or is shorter than an ELF header, leaves `bytes_`
    // null; `at` then returns null for every request.
    explicit MappedFile(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        // The mapping outlives the descriptor, which can be closed at once.
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED)
            return;
        bytes_ = static_cast<const unsigned char*>(mapped);
        size_ = static_cast<std::size_t>(info.st_size);
    }
    ~MappedFile() {
        if (bytes_)
            ::munmap(const_cast<unsigned char*>(bytes_), size_);
    }
    // The destructor unmaps the bytes, so a copy would unmap them a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // `count` records of T at `offset`, or null when they are not all in the file.
    template <typename T>
    const T* at(std::uint64_t offset, std::uint64_t count = 1) const {
        // Divides instead of multiplying so that a huge `count` read from the file can't overflow.
        // With 60 bytes left after `offset` and records of 24, 60 / 24 = 2: two are given, three
        // are refused.
        if (!bytes_ || offset > size_ || count > (size_ - offset) / sizeof(T))
            return nullptr;
        return reinterpret_cast<const T*>(bytes_ + offset);
    }

private:
    const unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

struct FoundFunction {
    // The address as linked; for a program that is not position independent it is also the address
    // at run time.
    std::uint64_t value = 0;
    // Where the file's first byte is mapped, less where the file says it goes.
    std::uint64_t firstSegmentAddress = 0;
    bool positionIndependent = false;
};

// The function named `function` (demangled, before its parameters) in the
// program's symbol table.
std::optional<FoundFunction> findFunction(const std::string& path, const std::string& function, std::string& failure) {
    MappedFile file(path);
    const auto* header = file.at<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) {
        failure = path + " is not a 64-bit ELF file";
        return std::nullopt;
    }
    FoundFunction found;
    found.positionIndependent = header->e_type == ET_DYN;
    if (const auto* segments = file.at<Elf64_Phdr>(header->e_phoff, header->e_phnum))
        for (std::size_t i = 0; i < header->e_phnum; ++i)
            if (segments[i].p_type == PT_LOAD && segments[i].p_offset == 0) {
                // The linked address of the file's first byte, which the constructor subtracts
                // from where that byte really is. It stays 0 when no loaded segment starts at file
                // offset 0.
                found.firstSegmentAddress = segments[i].p_vaddr;
                break;
            }
    const auto* sections = file.at<Elf64_Shdr>(header->e_shoff, header->e_shnum);
    if (!sections) {
        failure = path + " has no section table";
        return std::nullopt;
    }
    // The name's last part as the mangled name spells it ("20removeSandboxFolders").
    const std::string last = function.substr(function.rfind(':') + 1);
    // A cheap filter, so that few symbols need demangling. For a name without ':' `rfind` gives
    // npos, and npos + 1 wraps to 0, so the whole name is taken. A C function has no length before
    // its name and is not found.
    const std::string mangledPart = std::to_string(last.size()) + last;
    for (std::size_t s = 0; s < header->e_shnum; ++s) {
        // `sh_link` is the index of the section holding the symbols' names, checked here before it
        // is used as one.
        if (sections[s].sh_type != SHT_SYMTAB || sections[s].sh_link >= header->e_shnum)
            continue;
        const auto& names = sections[sections[s].sh_link];
        const auto* symbols = file.at<Elf64_Sym>(sections[s].sh_offset, sections[s].sh_size / sizeof(Elf64_Sym));
        const char* text = file.at<char>(names.sh_offset, names.sh_size);
        if (!symbols || !text)
            continue;
        for (std::size_t i = 0; i < sections[s].sh_size / sizeof(Elf64_Sym); ++i) {
            const auto& symbol = symbols[i];
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0 ||
                symbol.st_name >= names.sh_size)
                continue;
            const char* name = text + symbol.st_name;
            if (!std::strstr(name, mangledPart.c_str()))
                continue;
            int status = 0;
            char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
            // The "(" makes the match end with the function's own name: "a::run(int)" matches
            // "a::run", but "a::run::Inner::go()" does not. Of several overloads the first in the
            // table is taken.
            const bool match = status == 0 && std::string_view(demangled).starts_with(function + "(");
            std::free(demangled);
            if (match) {
                found.value = symbol.st_value;
                return found;
            }
        }
    }
    failure = "no function " + function + " in " + path + "'s symbols";
    return std::nullopt;
}

// Where the first byte of `path` is mapped in process `pid`.
std::optional<std::uint64_t> mappedStart(pid_t pid, const std::string& path) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        // "start-end perms offset dev inode   path"
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, mapped;
        fields >> range >> permissions >> offset >> device >> inode;
        // Takes the rest of the line, so a path with spaces stays whole; a mapping without a path
        // leaves `mapped` empty.
        std::getline(fields >> std::ws, mapped);
        // The offset is hexadecimal. Parsing `range` stops at its "-", which leaves the start
        // address.
        if (mapped == path && std::strtoull(offset.c_str(), nullptr, 16) == 0)
            return std::strtoull(range.c_str(), nullptr, 16);
    }
    return std::nullopt;
}

} // namespace

MainThreadBreakpoint::MainThreadBreakpoint(pid_t pid, const std::string& function) : pid_(pid) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    if (error) {
        failure_ = "the program's file: " + error.message();
        return;
    }
    auto found = findFunction(program, function, failure_);
    if (!found)
        return;
    std::uint64_t address = found->value;
    if (found->positionIndependent) {
        auto start = mappedStart(pid, program);
        if (!start) {
            failure_ = program + " is not mapped in process " + std::to_string(pid);
            return;
        }
        // For example, a symbol at 0x1a40, a first segment linked at 0 and a file mapped at
        // 0x555500000000 give 0x555500001a40.
        address += *start - found->firstSegmentAddress;
    }
    address_ = static_cast<std::uintptr_t>(address);

    // Only the main thread (whose id is the process's) is traced; the trace
    // ends the program should this process end first.
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_EXITKILL) != 0) {
        failure_ = systemFailure("ptrace(PTRACE_SEIZE)");
        return;
    }
    // PTRACE_SEIZE attaches without stopping the thread, and its memory can be read and written
    // through ptrace only while it is stopped.
    if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
        failure_ = systemFailure("ptrace(PTRACE_INTERRUPT)");
        return;
    }
    // The text is written while the thread is stopped; a signal that stopped
    // it on its way is passed on when it goes on.
    int status = 0;
    while (::waitpid(pid, &status, __WALL) < 0)
        if (errno != EINTR) {
            failure_ = systemFailure("waitpid");
            return;
        }
    if (!WIFSTOPPED(status)) {
        // Recorded so that the destructor neither kills nor waits for a process already reaped.
        end_ = ProgramEnd{status};
        failure_ = "the program ended before the breakpoint was set: " + end_->describe();
        return;
    }
    // The stop asked for above carries an event in the bits from 16 up and has no signal to pass
    // on; with those bits zero, a real signal was on its way.
    const int passedOn = (status >> 16) == 0 ? WSTOPSIG(status) : 0;
    // The word read is the return value, and -1 is a valid word, so only errno tells a failure.
    errno = 0;
    const long word = ::ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void*>(address_), nullptr);
    if (errno != 0) {
        failure_ = systemFailure("ptrace(PTRACE_PEEKTEXT)");
        return;
    }
    // The lowest byte of the word is the first in memory: a word ending in 0x4855 becomes one
    // ending in 0x48cc. The old byte is not kept, so a thread that has hit the trap can't be
    // resumed into the function. Other threads share this code but are not traced: the trap would
    // raise SIGTRAP in them.
    const long trap = (word & ~0xffL) | 0xcc; // int3
    if (::ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void*>(address_), reinterpret_cast<void*>(trap)) != 0) {
        failure_ = systemFailure("ptrace(PTRACE_POKETEXT)");
        return;
    }
    if (::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(passedOn))) != 0)
        failure_ = systemFailure("ptrace(PTRACE_CONT)");
}

MainThreadBreakpoint::~MainThreadBreakpoint() {
    // A reaped process's id may already belong to another one, so it must not be signalled.
    if (end_)
        return;
    ::kill(pid_, SIGKILL);
    while (!end_)
        if (!step())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Takes in at most one status without blocking. True means call again at once; false means nothing
// has happened yet and the caller should sleep first.
bool MainThreadBreakpoint::step() {
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, __WALL | WNOHANG);
    if (got < 0 && errno == EINTR)
        return true;
    if (got < 0) {
        // A failed wait, such as for a process that is not there to wait for, counts as the end;
        // otherwise the loops waiting for `end_` would never finish.
        end_ = ProgramEnd{0, errno};
        return true;
    }
    if (got == 0)
        return false;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        end_ = ProgramEnd{status};
        return true;
    }
    // Once held, the thread is left stopped whatever else is reported.
    if (!WIFSTOPPED(status) || held_)
        return true;
    const int event = status >> 16;
    const int signal = WSTOPSIG(status);
    if (event == 0 && signal == SIGTRAP) {
        user_regs_struct registers {};
        // The trap is one byte long and the processor has already passed it, so a trap at 0x401000
        // shows 0x401001. A SIGTRAP from anywhere else is passed on as an ordinary signal.
        if (::ptrace(PTRACE_GETREGS, pid_, nullptr, &registers) == 0 && registers.rip == address_ + 1) {
            held_ = true;
            return true;
        }
    }
    // Any other stop: a signal on its way to the thread goes on to it; a
    // stop of the trace's own is only left.
    ::ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(event == 0 ? signal : 0)));
    return true;
}

// `deadline` is a span counted from the call. False means the setup failed, the program ended or
// time ran out; the program is not killed here.
bool MainThreadBreakpoint::waitUntilHeld(std::chrono::nanoseconds deadline) {
    if (!failure_.empty())
        return false;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!held_ && !end_ && std::chrono::steady_clock::now() < until)
        if (!step())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return held_;
}

std::optional<ProgramEnd> MainThreadBreakpoint::waitForEnd(std::chrono::nanoseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!end_ && std::chrono::steady_clock::now() < until)
        if (!step())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A program that ends in time gives its end. Otherwise it is killed and reaped and the result
    // is empty, though `end_` is then set and a later call returns it.
    if (end_)
        return end_;
    ::kill(pid_, SIGKILL);
    while (!end_)
        if (!step())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::nullopt;
}

} // namespace quoravel::test
