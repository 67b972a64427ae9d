#pragma once

// The fix assistant's two files in one folder (the configuration folder, for
// the program): "ostrik_tasks.json" (tasks and chat messages, mode 0644) and
// "ostrik_access.json" (access profiles with their trees, the one file preview,
// the one proposed change and the last apply, mode 0600 from the first byte).
// Both are written whole through writeFileAtomic, indented by two spaces, with
// no line feed after the last brace.
//
// Secrets. The access file carries a profile's secrets sealed
// (core/secret_protector.h). A value found in the clear in the file (written
// before sealing) is used as it is and sealed at the next save. A sealed value
// that cannot be unsealed here reads as absent: its sealed text rides along in
// `Unreadable` and is written back unchanged until a new value is set.
//
// Locking. One StoreFiles owns both files and the store mutex that guards them
// (a plain mutex, never re-entered). They are loaded and saved only
// through the Held that hold() gives, which exists only while the mutex is
// held, so two load-change-save sequences never interleave on either file. The
// mutex comes before the store's lock: a hold may take the store's read lock
// for a moment (currentAuditBaseURL), and a thread that holds the store's lock
// never asks for a hold (debug builds assert, as they do a second hold on one
// thread).

#include "assistant/store.h"
#include "core/json_fields.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/secret_protector.h"
#include "core/thread_annotations.h"

#include <atomic>
#include <cassert>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace orv::assistant {

inline constexpr std::string_view kTasksFileName = "ostrik_tasks.json";
inline constexpr std::string_view kAccessFileName = "ostrik_access.json";

// Whether the access file's text holds a secret in the sealed form; an error
// when the text cannot tell (a damaged file).
Result<bool> accessFileHoldsSealedValue(std::string_view text);

class StoreFiles {
public:
    class Held;

    // The two files in `folder`, the access file's secrets under `protector`,
    // which learns of the access file as one of its stores. The program hands
    // in the configuration folder and its one protector, which knows every
    // file of sealed values there; any other caller a folder and a key of its own.
    StoreFiles(std::filesystem::path folder, SecretProtector protector);
    StoreFiles(const StoreFiles&) = delete;
    StoreFiles& operator=(const StoreFiles&) = delete;

    // Waits for the store mutex; the files are reachable through what this
    // gives until it goes. Any thread, one hold at a time per thread.
    [[nodiscard]] Held hold();

    // The full paths of the two files: fixed when the object is made, read
    // without the mutex.
    const std::filesystem::path& ostrikStorePath() const { return tasksFile_; }
    const std::filesystem::path& ostrikAccessStorePath() const { return accessFile_; }

private:
    // The file operations, each run with `mutex_` held: only Held calls them.
    Result<OstrikState> loadTasks() const ORV_REQUIRES(mutex_);
    Status saveTasks(const OstrikState& state) const ORV_REQUIRES(mutex_);
    Result<OstrikAccessState> loadAccess() const ORV_REQUIRES(mutex_);
    Status saveAccess(OstrikAccessState& state) const ORV_REQUIRES(mutex_);
    // What a Held knows and the analysis cannot follow (a hold handed out by
    // hold()): that this thread holds `mutex_`. Debug builds check it.
    void assertHeld() const ORV_ASSERT_CAPABILITY(mutex_)
    {
        assert(holder_.load() == std::this_thread::get_id() && "the assistant's files are reached only in a hold");
    }

    const std::filesystem::path tasksFile_;
    const std::filesystem::path accessFile_;
    SecretProtector protector_; // not changed after construction
    // The store mutex: held for each load, change and save of either file.
    Mutex mutex_;
    // The thread that holds `mutex_`, for the debug check against a second hold.
    std::atomic<std::thread::id> holder_{std::thread::id()};
};

// A hold of the store mutex, and the one way to the files while it lasts.
// Neither copied nor moved: it lives in the scope that asked for it, and the
// mutex is released when it goes.
class StoreFiles::Held {
public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

    // A missing file, or one of white space only, is an empty store; every other
    // read or decode failure is returned. Tasks and messages are taken as stored.
    Result<OstrikState> loadOstrikState()
    {
        files_.assertHeld();
        return files_.loadTasks();
    }
    // Creates the folder and writes the file (0644); normalises nothing.
    Status saveOstrikState(const OstrikState& state)
    {
        files_.assertHeld();
        return files_.saveTasks(state);
    }

    // Loads, unseals, normalises each profile, repairs the active id (cleared
    // when it names no profile, then the first profile's id when empty) and
    // drops the preview, the proposed change and the last apply when they
    // normalise to nothing or name no profile. A protector failure fails the load.
    Result<OstrikAccessState> loadOstrikAccessState()
    {
        files_.assertHeld();
        return files_.loadAccess();
    }
    // Normalises the profiles in place and the three records, seals the secrets
    // and writes the file (0600). Repairs nothing else: the next load does that.
    // A protector failure fails the save before anything is written.
    Status saveOstrikAccessState(OstrikAccessState& state)
    {
        files_.assertHeld();
        return files_.saveAccess(state);
    }

    // Load, `change` (void(OstrikState&)), save, in this hold. The first
    // failure is returned; otherwise the state as saved.
    template <class Change> Result<OstrikState> changeOstrikState(Change&& change)
    {
        Result<OstrikState> state = loadOstrikState();
        if (!state) {
            return state;
        }
        change(*state);
        if (Status saved = saveOstrikState(*state); !saved) {
            return saved.error();
        }
        return state;
    }

    // Load, `change` (Status(OstrikAccessState&)), save, in this hold. An error
    // of `change` is returned with nothing saved, as is a failed load or save;
    // otherwise the state as saved (its profiles normalised).
    template <class Change> Result<OstrikAccessState> changeOstrikAccessState(Change&& change)
    {
        Result<OstrikAccessState> state = loadOstrikAccessState();
        if (!state) {
            return state;
        }
        if (Status changed = change(*state); !changed) {
            return changed.error();
        }
        if (Status saved = saveOstrikAccessState(*state); !saved) {
            return saved.error();
        }
        return state;
    }

private:
    friend class StoreFiles;
    explicit Held(StoreFiles& files);

    StoreFiles& files_;
    MutexLock lock_;
};

// The common success object of the assistant's routes, which add their own keys:
// a map, so its keys are written in byte order, while every record in it keeps
// its own field order. It names the two files by their full paths.
json::EncodedObject ostrikAPIState(const StoreFiles& files, const std::vector<OstrikTask>& tasks,
                                   const std::vector<OstrikMessage>& messages,
                                   const std::vector<OstrikAccessProfile>& profiles, std::string_view activeID,
                                   const std::optional<OstrikFilePreview>& selectedFile,
                                   const std::optional<OstrikProposedDiff>& proposedDiff,
                                   const std::optional<OstrikApplyResult>& lastApply);

} // namespace orv::assistant
