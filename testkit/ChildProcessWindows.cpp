/*
 * Starts a test's program, signals it, waits for its end and looks at what it has loaded, in one
 * of two ways that the constructor picks from the program's first bytes. An ELF file runs under
 * /bin/sh, which leaves the program's number and status as files in a temporary folder; state_ is
 * then set, and the later methods branch on it. Other programs come from CreateProcessW and are
 * followed through process_. waitForExit records the outcome once for both ways, and the
 * destructor asks a running program to stop before it kills it.
 */
#include "testkit/ChildProcess.h"

#include "testkit/TempDir.h"

#include <windows.h>

#include <tlhelp32.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// The Windows form of ChildProcess: CreateProcessW, a process group of its own for the console
// events, a job for endWithParent.
namespace zul::test {
namespace {

// Asks for the length first, then converts into a string of that size. MultiByteToWideChar takes a
// length of zero as an error, hence the early return.
std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are plain to the parser unless a quote follows, so they are held back until
        // the next character is known. One backslash and a quote come out as 1 * 2 + 1 = 3
        // backslashes and the quote.
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The test's environment with the changes, as CreateProcessW takes it (sorted, case-blind names).
std::wstring environmentBlock(const std::map<std::string, std::optional<std::string>>& changes)
{
    // Windows' names ignore case, so a change to "Path" must meet the "PATH" already there instead
    // of adding a second entry.
    struct CaseBlind {
        bool operator()(const std::wstring& a, const std::wstring& b) const
        {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::wstring, std::wstring, CaseBlind> env;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            const std::wstring text = entry;
            const auto eq = text.find(L'=', 1); // "=C:=C:\..." entries start with '='
            if (eq != std::wstring::npos)
                env[text.substr(0, eq)] = text.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        // An empty string stays as a variable with an empty value; only nullopt takes the name
        // out.
        if (value)
            env[wide(name)] = wide(*value);
        else
            env.erase(wide(name));
    }
    std::wstring block;
    for (const auto& [name, value] : env)
        block += name + L"=" + value + L'\0';
    // The extra null ends the block: A=1 and B=2 give A=1\0B=2\0\0.
    block.push_back(L'\0');
    return block;
}

// Empties an old file. The sharing flags let the test read or delete the file while the child
// still writes, and a failure comes back as INVALID_HANDLE_VALUE.
HANDLE inheritableFile(const std::filesystem::path& path)
{
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A Linux program (an ELF file), which Wine runs outside Windows' processes.
bool isUnixProgram(const std::filesystem::path& program)
{
    std::ifstream in(program, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    return in && magic[0] == '\x7f' && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// A missing file reads as an empty string, which unixStatus takes as no status yet and hasLoaded
// as nothing loaded.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A POSIX shell word.
std::string shellQuoted(const std::string& word)
{
    // A single quote closes the word, stands escaped and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

// Runs a Linux program without waiting for it, its output to /dev/null (for kill).
void startUnix(const std::string& program, const std::vector<std::string>& arguments)
{
    std::wstring commandLine = quoted(hostProgram(program).wstring());
    for (const std::string& argument : arguments)
        commandLine += L" " + quoted(wide(argument));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    // A failed start is not reported here: the constructor notices it when the pid file doesn't
    // come, and a lost kill shows as a wait that runs out.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        if (started.hThread)
            CloseHandle(started.hThread);
        if (started.hProcess)
            CloseHandle(started.hProcess);
    }
}

} // namespace

bool ChildProcess::unixStatus(int& status) const
{
    // echo ends the status with a newline, so a text without one is still being written, and
    // status is left as it was.
    const std::string text = readText(unixState_ / "status");
    if (text.empty() || text.back() != '\n')
        return false;
    status = std::atoi(text.c_str());
    return true;
}

ChildProcess::ChildProcess(const Options& options)
{
    if (isUnixProgram(options.program)) {
        // sh starts the program, writes its number, waits for it and writes its status; the
        // output goes where the options say, by the Unix names of those files.
        TempDir* state = new TempDir; // kept with the process: the files name its state
        unixState_ = state->path();
        // If the folder can't be entered, sh ends without writing a pid file, and the wait below
        // throws after its 10 seconds.
        std::string script = "cd "
            + shellQuoted(options.workingDirectory.empty() ? "/" : hostPath(options.workingDirectory))
            + " || exit 126; ";
        std::string command;
        for (const std::string& word : options.arguments)
            command += " " + shellQuoted(word);
        const std::string out = hostPath(options.output);
        const std::string err = options.errors.empty() ? std::string() : hostPath(options.errors);
        // The number is moved into place once written, because the wait below only asks whether
        // pid exists and could otherwise read it half done. $! is the program's number, not sh's,
        // so a signal leaves sh alive to write the status.
        script += shellQuoted(hostPath(options.program)) + command + " </dev/null >" + shellQuoted(out) + " 2>"
            + (err.empty() ? std::string("&1") : shellQuoted(err)) + " & echo $! >"
            + shellQuoted(hostPath(unixState_ / "pid.part")) + "; mv " + shellQuoted(hostPath(unixState_ / "pid.part"))
            + " " + shellQuoted(hostPath(unixState_ / "pid")) + "; wait $!; echo $? >"
            + shellQuoted(hostPath(unixState_ / "status"));
        std::vector<std::string> shell { "-c", script };
        // Each change goes in front of the script, ahead of the cd and the program. Only the value
        // is quoted, so the name has to be one the shell accepts as it stands.
        for (const auto& [name, value] : options.environment) {
            if (value)
                shell[1] = "export " + name + "=" + shellQuoted(*value) + "; " + shell[1];
            else
                shell[1] = "unset " + name + "; " + shell[1];
        }
        startUnix("/bin/sh", shell);
        if (!waitUntil([&] { return std::filesystem::exists(unixState_ / "pid"); }, std::chrono::seconds(10)))
            throw std::runtime_error("the machine's sh did not start " + options.program.string());
        pid_ = static_cast<pid_t>(std::atoi(readText(unixState_ / "pid").c_str()));
        state_ = state;
        return;
    }

    std::wstring commandLine = quoted(options.program.wstring());
    for (const std::string& argument : options.arguments)
        commandLine += L" " + quoted(wide(argument));
    std::wstring environment = environmentBlock(options.environment);

    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE output = inheritableFile(options.output);
    // Without a file of its own the error output shares the output's handle, which must then be
    // listed and closed just once.
    const HANDLE errors = options.errors.empty() ? output : inheritableFile(options.errors);
    if (output == INVALID_HANDLE_VALUE || errors == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create the output files of " + options.program.string());

    // Only these handles go to the child: a listening socket of the test's must not outlive it there.
    std::vector<HANDLE> handles { input, output };
    if (errors != output)
        handles.push_back(errors);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    // The list keeps a pointer to the data of handles, so the vector must stay unchanged until
    // DeleteProcThreadAttributeList. If the list can't be made, the child starts without it and
    // inherits every inheritable handle.
    const bool listed = InitializeProcThreadAttributeList(list, 1, 0, &size)
        && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
            handles.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = errors;
    if (listed)
        startup.lpAttributeList = list;

    // The new group's id is the child's process number, which signal passes to the console events,
    // and Ctrl-Break sent there doesn't reach the test. Suspended, the child runs nothing before
    // it is in its job.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED
        | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const std::wstring dir = options.workingDirectory.wstring();
    PROCESS_INFORMATION started {};
    const bool ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, environment.data(),
        dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &started);
    // Read before the clean-up calls, which may overwrite the last error.
    const DWORD failure = ok ? 0 : GetLastError();
    if (listed)
        DeleteProcThreadAttributeList(list);
    CloseHandle(input);
    if (errors != output)
        CloseHandle(errors);
    CloseHandle(output);
    if (!ok)
        throw std::runtime_error("CreateProcess " + options.program.string() + ": error " + std::to_string(failure));

    if (options.endWithParent) {
        job_ = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        // Windows ends the job's processes when its last handle closes, which also happens when
        // the test itself dies. If the job can't be set up, the child runs without one and no
        // error is raised.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job_
            && (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits)
                || !AssignProcessToJobObject(job_, started.hProcess))) {
            CloseHandle(job_);
            job_ = nullptr;
        }
    }
    // Resumed only now: a process the child started before the job held it would stay outside the
    // job.
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    // The open handle also keeps Windows from giving pid_ to another process while this object
    // lives.
    process_ = started.hProcess;
    pid_ = static_cast<pid_t>(started.dwProcessId);
}

ChildProcess::~ChildProcess()
{
    if (state_) {
        if (!ended_) {
            // startUnix doesn't wait for kill, so each signal gets a bounded wait of its own. The
            // folder goes last, since sh writes the status there.
            signal(SIGTERM);
            if (!waitForExit(std::chrono::seconds(3))) {
                signal(SIGKILL);
                waitForExit(std::chrono::seconds(5));
            }
        }
        delete static_cast<TempDir*>(state_);
        return;
    }
    if (process_ && !ended_) {
        // Asked first (Ctrl-Break), so that a server can take its files away.
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
        if (!waitForExit(std::chrono::seconds(3))) {
            TerminateProcess(process_, 128 + SIGKILL);
            WaitForSingleObject(process_, INFINITE);
        }
    }
    // This is the job's last handle, so closing it also ends processes the child started and left
    // behind.
    if (job_)
        CloseHandle(job_);
    if (process_)
        CloseHandle(process_);
}

void ChildProcess::signal(int number) const
{
    if (state_) {
        startUnix("/bin/kill", { "-" + std::to_string(number), std::to_string(pid_) });
        return;
    }
    switch (number) {
    case SIGINT:
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, static_cast<DWORD>(pid_));
        return;
    case SIGTERM:
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
        return;
    case SIGKILL:
        // waitForExit reads this to report SIGKILL, since the exit code alone can't tell a killed
        // program from one that returned the same number.
        killed_ = true;
        TerminateProcess(process_, 128 + SIGKILL);
        return;
    default:
        throw std::invalid_argument("signal " + std::to_string(number) + " cannot be sent on Windows");
    }
}

bool ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (ended_)
        return true;
    if (state_) {
        int status = 0;
        if (!waitUntil([&] { return unixStatus(status); }, limit))
            return false;
        // sh's status: 128 + the signal for a program a signal ended.
        ended_ = true;
        // 3 gives exit code 3 and no signal; 137 gives exit code -1 and signal 137 - 128 = 9.
        exitedNormally_ = status < 128;
        exitCode_ = exitedNormally_ ? status : -1;
        termSignal_ = exitedNormally_ ? 0 : status - 128;
        return true;
    }
    // Running out of time changes nothing, so the caller may wait again; a limit of 0 just asks.
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    ended_ = true;
    exitedNormally_ = !killed_;
    exitCode_ = killed_ ? -1 : static_cast<int>(code);
    termSignal_ = killed_ ? SIGKILL : 0;
    return true;
}

bool ChildProcess::hasLoaded(const std::string& name) const
{
    if (state_)
        return readText(hostProgram("/proc/" + std::to_string(pid_) + "/maps")).find(name) != std::string::npos;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, static_cast<DWORD>(pid_));
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    MODULEENTRY32W module {};
    module.dwSize = sizeof module;
    bool found = false;
    // The name may match anywhere in the full path, and case counts.
    for (bool more = Module32FirstW(snapshot, &module); more && !found; more = Module32NextW(snapshot, &module))
        found = utf8(module.szExePath).find(name) != std::string::npos;
    CloseHandle(snapshot);
    return found;
}

std::filesystem::path hostProgram(const std::string& program)
{
    // The path has to start at the root: /bin/sh becomes Z:\bin\sh, while bin/sh would be taken
    // from the current folder of Z:.
    std::wstring path = L"Z:" + wide(program);
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

// Wine's own export maps a Windows path to the Unix one; elsewhere the path is what it is.
std::string hostPath(const std::filesystem::path& path)
{
    using UnixName = char*(__cdecl*)(const wchar_t*);
    static const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const std::wstring full = std::filesystem::absolute(path).wstring();
    if (!unixName)
        return utf8(full);
    char* name = unixName(full.c_str());
    if (!name)
        return utf8(full);
    std::string text = name;
    // Wine allocates the name on the process heap, so it is copied first and then freed there.
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

bool runHostProgram(const std::string& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& log, std::chrono::seconds limit)
{
    const std::filesystem::path output = log.wstring() + L".out";
    ChildProcess process({ hostProgram(program), arguments, {}, {}, output });
    const bool ended = process.waitForExit(limit);
    // The output is added to log whatever the outcome. After a time-out the program is still
    // running here, and its destructor stops it on return.
    std::ofstream(log, std::ios::app | std::ios::binary) << std::ifstream(output, std::ios::binary).rdbuf();
    return ended && process.exited() && process.exitCode() == 0;
}

} // namespace zul::test
