// A stand-in for lame.exe on Windows, where a shell script cannot stand in
// (Wine reports a script's end at once). Called as lame is, "-h INPUT
// OUTPUT", it does what the file "lame.plan" beside it says, one step a line
// (tests/support/audiofixtures.h, writeStandInEncoder).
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

std::wstring besideThisProgram(const wchar_t* name) {
    std::vector<wchar_t> path(32768);
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

std::wstring wide(const std::string& utf8) {
    std::wstring text(utf8.size(), L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                             text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

bool append(const std::wstring& path, const std::string& bytes, bool first) {
    std::ofstream out(std::filesystem::path(path),
                      std::ios::binary | (first ? std::ios::trunc : std::ios::app));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const std::wstring input = argv[2];
    const std::wstring output = argv[3];
    std::ifstream planFile(std::filesystem::path(besideThisProgram(L"lame.plan")));
    bool written = false;
    for (std::string line; std::getline(planFile, line);) {
        const std::size_t blank = line.find(' ');
        const std::string step = line.substr(0, blank);
        const std::string rest =
            blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (step == "copy") {
            std::ifstream in(std::filesystem::path(input), std::ios::binary);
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
        } else if (step == "pid") {
            // The file appears only once it holds the number.
            const std::wstring file = wide(rest);
            if (!append(file + L".new", std::to_string(::GetCurrentProcessId()) + "\n", true))
                return 1;
            ::MoveFileExW((file + L".new").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(rest)));
        } else if (step == "exit") {
            return std::stoi(rest);
        }
    }
    return 0;
}
