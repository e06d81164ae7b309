// A stand-in for lame.exe on Windows, where a shell script cannot stand in
// (Wine reports a script's end at once). Called as lame is, "-h INPUT
// OUTPUT", it does what the file "lame.plan" beside it says, one step a line
// (tests/support/audiofixtures.h, writeStandInEncoder).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// When the path has no separator, find_last_of gives npos and npos + 1 wraps to 0, leaving just
// the name.
std::wstring besideThisProgram(const wchar_t* name) {
    std::vector<wchar_t> path(32768);
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

// One UTF-16 unit per UTF-8 byte is an upper bound, so the buffer cannot be too small. A failed
// conversion returns 0 and leaves an empty string.
std::wstring wide(const std::string& utf8) {
    std::wstring text(utf8.size(), L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                             text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Four bytes per UTF-16 unit bound the UTF-8 length. The string is then cut to what was written.
std::string utf8(const std::wstring& text) {
    std::string bytes(text.size() * 4, '\0');
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

// TEXT with the escapes printf's %b reads: \\, \n, \r and \0NNN (octal).
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text is kept as is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next == 'r') {
            out += '\r';
        } else if (next == '0') {
            int value = 0;
            for (int digits = 0;
                 digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
                 ++digits) {
                value = value * 8 + (text[++i] - '0');
            }
            out += static_cast<char>(value);
        } else {
            // Any other escaped character stands for itself, so "\\\\" yields one backslash.
            out += next;
        }
    }
    return out;
}

// first truncates the file, and later calls append to it. The result is false when opening or
// writing failed.
bool append(const std::wstring& path, const std::string& bytes, bool first) {
    std::ofstream out(std::filesystem::path(path),
                      std::ios::binary | (first ? std::ios::trunc : std::ios::app));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // What the plan prints reaches the program byte for byte, as on Linux.
    _setmode(_fileno(stderr), _O_BINARY);
    // Arguments come as "-h INPUT OUTPUT", and a missing one leaves an empty path.
    const std::wstring input = argc > 2 ? argv[2] : L"";
    const std::wstring output = argc > 3 ? argv[3] : L"";
    // Without a plan file getline fails at once, and the program exits with 0.
    std::ifstream planFile(std::filesystem::path(besideThisProgram(L"lame.plan")));
    bool written = false;
    for (std::string line; std::getline(planFile, line);) {
        const std::size_t blank = line.find(' ');
        const std::string step = line.substr(0, blank);
        const std::string rest =
            blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (step == "copy") {
            std::ifstream in(std::filesystem::path(input), std::ios::binary);
            // Reads at most N bytes and keeps only as many as gcount reports, so a shorter input
            // copies whole.
            std::string bytes(std::stoul(rest), '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<std::size_t>(in.gcount()));
            if (!append(output, bytes, !written)) return 1;
            written = true;
        } else if (step == "write") {
            if (!append(output, rest, !written)) return 1;
            written = true;
        } else if (step == "say") {
            std::fprintf(stderr, "%s\n", rest.c_str());
            std::fflush(stderr);
        } else if (step == "print") {
            const std::string text = unescaped(rest);
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        } else if (step == "lines") {
            const std::size_t blankAt = rest.find(' ');
            const int count = std::stoi(rest.substr(0, blankAt));
            for (int i = 0; i < count; ++i) {
                std::fprintf(stderr, "%s %d\n", rest.substr(blankAt + 1).c_str(), i);
            }
            std::fflush(stderr);
        } else if (step == "args") {
            std::string all;
            // Every argument after the program name, each followed by '|', written to a fresh file
            // each time.
            for (int i = 1; i < argc; ++i) all += utf8(argv[i]) + '|';
            if (!append(wide(rest), all, true)) return 1;
        } else if (step == "crash") {
            // Ends as an access violation ends a program, without the fault
            // itself, which would call Wine's debugger in.
            ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_ACCESS_VIOLATION));
        } else if (step == "pid") {
            // The file appears only once it holds the number.
            const std::wstring file = wide(rest);
            if (!append(file + L".new", std::to_string(::GetCurrentProcessId()) + "\n", true))
                return 1;
            ::MoveFileExW((file + L".new").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
        } else if (step == "sleep") {
            // Seconds may be fractional, as with the shell's sleep.
            std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(rest)));
        } else if (step == "exit") {
            // Steps after "exit" never run.
            return std::stoi(rest);
        }
    }
    return 0;
}
