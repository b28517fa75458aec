#pragma once
// The user's Trash, laid out as the desktops' file managers keep it: the home trash
// ($XDG_DATA_HOME/Trash) for items on its volume, and on another volume $top/.Trash/$UID (when
// $top/.Trash is a sticky folder, not a link) or else $top/.Trash-$UID, made with mode 700. An item
// goes in by one rename on its own volume, never a copy, once its ".trashinfo" (where it was, when
// it went) is written under a name nobody else holds, so that the file manager can put it back.
// The "directorysizes" cache of the home trash is left to the file managers, which rebuild it.
// Safe to use from several threads at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <unistd.h>

namespace stashwell {

// What the trash of one volume is, looked at without making anything.
struct TrashPlace {
    bool usable = false;          // a trash folder there can be written, or can be made
    std::filesystem::path top;    // the volume's top folder (where it is mounted)
    std::filesystem::path folder; // the trash folder, holding files/ and info/ (made when missing)
};

class TrashCan {
public:
    // homeTrash: the home trash folder ($XDG_DATA_HOME/Trash); uid: the user whose trash folders on
    // other volumes are used.
    explicit TrashCan(std::filesystem::path homeTrash, uid_t uid = ::getuid());
    ~TrashCan();
    TrashCan(const TrashCan&) = delete;
    TrashCan& operator=(const TrashCan&) = delete;

    // Moves the entry name of the open folder dirFd, a file or a whole folder, into the trash of
    // its volume; 0, or an errno value with the item left where it was.
    int put(int dirFd, const char* name);

    // The trash of the volume that holds folder, and whether it could take an item from there.
    TrashPlace placeFor(const std::filesystem::path& folder) const;

    // How many items put has moved.
    std::int64_t taken() const { return m_taken.load(std::memory_order_relaxed); }

private:
    struct Bin;
    std::shared_ptr<Bin> binFor(int dirFd, dev_t device, int& error);

    const std::filesystem::path m_homeTrash;
    const uid_t m_uid;
    std::mutex m_binsMutex; // the bins are found once per volume, by whichever thread needs one first
    std::map<dev_t, std::shared_ptr<Bin>> m_bins;
    std::map<dev_t, int> m_failed; // volumes without a usable trash, with the reason
    std::atomic<std::int64_t> m_taken{0};
};

// How a restore lets go of what it removes or replaces: into the Trash when one is given, else
// removed for good as before. forGoodWhereNoTrash: an item the Trash cannot take is removed for good
// (the user agreed); otherwise it stays where it is.
struct Disposal {
    std::shared_ptr<TrashCan> trash;
    bool forGoodWhereNoTrash = false;

    // Lets go of the entry name of dirFd, with everything in it; 0 when it is gone, else an errno
    // value.
    int discard(int dirFd, const char* name) const;
    // Before a file is renamed over it: the entry name of dirFd goes to the Trash. 0 when the
    // rename may go on, over what is there (no Trash, or removing it for good is allowed) or into the
    // place it left; else an errno value, and what is there stays.
    int clearForReplacement(int dirFd, const char* name) const;
};

} // namespace stashwell
