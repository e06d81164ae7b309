#include <windows.h>

#include <io.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/encode/childprocess.h"
#include "core/floor/uniquehandle.h"

namespace duetwave {
namespace {

// The one job of every child: the system closes it when this process ends,
// however it ends, and its closing ends every process in it.
HANDLE childJob() {
    static const HANDLE job = [] {
        HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        if (made == nullptr) return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                       sizeof limits)) {
            ::CloseHandle(made);
            return HANDLE{nullptr};
        }
        return made;
    }();
    return job;
}

// A copy of a descriptor's handle that a child may inherit.
UniqueHandle inheritableCopy(int descriptor) {
    const auto own = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    HANDLE copy = nullptr;
    if (own == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle();
    }
    return UniqueHandle(copy);
}

bool inheritable(HANDLE handle) {
    DWORD flags = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// What CreateProcessW is handed beyond Qt's own arguments, alive until the
// child has started.
struct ChildStart {
    ChildStart() = default;
    ChildStart(const ChildStart&) = delete;
    ChildStart& operator=(const ChildStart&) = delete;
    ~ChildStart() { clearAttributes(); }

    void clearAttributes() {
        if (info.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(info.lpAttributeList);
        info.lpAttributeList = nullptr;
    }

    // The child starts inside the job, never a moment outside it, and
    // inherits its three standard handles and nothing else: not the pipe of
    // another encoder, which would then never see its end.
    bool makeAttributes() {
        clearAttributes();
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
        attributes.assign(size, 0);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!::InitializeProcThreadAttributeList(list, 2, 0, &size)) return false;
        info.lpAttributeList = list;
        if (job != nullptr && !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST,
                                                           &job, sizeof job, nullptr, nullptr)) {
            return false;
        }
        return inherited.empty() ||
               ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                           inherited.data(), inherited.size() * sizeof(HANDLE),
                                           nullptr, nullptr);
    }

    STARTUPINFOEXW info{};
    std::vector<char> attributes;
    std::vector<HANDLE> inherited;
    HANDLE job = nullptr;
    UniqueHandle output;
    UniqueHandle input;
};

}  // namespace

void bindChild(QProcess& process, int outputDescriptor, int inputDescriptor) {
    auto start = std::make_shared<ChildStart>();
    if (outputDescriptor >= 0) start->output = inheritableCopy(outputDescriptor);
    if (inputDescriptor >= 0) start->input = inheritableCopy(inputDescriptor);
    start->job = childJob();
    process.setCreateProcessArgumentsModifier([start](QProcess::CreateProcessArguments* arguments) {
        STARTUPINFOW& info = start->info.StartupInfo;
        info = *arguments->startupInfo;
        if (start->output.valid()) info.hStdOutput = start->output.get();
        if (start->input.valid()) info.hStdInput = start->input.get();
        start->inherited.clear();
        for (const HANDLE handle : {info.hStdInput, info.hStdOutput, info.hStdError}) {
            if (inheritable(handle) && std::find(start->inherited.begin(), start->inherited.end(),
                                                 handle) == start->inherited.end()) {
                start->inherited.push_back(handle);
            }
        }
        // No console of its own either: Qt asks for a hidden one, which
        // costs a console host process for each child, and under Wine that
        // host can keep a killed child alive, and with it the child's end of
        // its input pipe, so that its feeder's write never returns. Its
        // standard handles are all it uses.
        arguments->flags =
            (arguments->flags & ~static_cast<DWORD>(CREATE_NO_WINDOW)) | DETACHED_PROCESS;
        if (start->makeAttributes()) {
            info.cb = sizeof start->info;
            arguments->flags |= EXTENDED_STARTUPINFO_PRESENT;
        } else {
            // Started as Qt starts it: without the job, the child ends
            // when it sees its input end, as it does when this process
            // ends first.
            start->clearAttributes();
            info.cb = sizeof info;
        }
        arguments->startupInfo = &info;
    });
    // The copies go as soon as the child has its own: an end of a pipe still
    // open here would keep its writer from ever seeing the child gone.
    QObject::connect(&process, &QProcess::started, &process, [start] {
        start->output.reset();
        start->input.reset();
    });
}

}  // namespace duetwave
