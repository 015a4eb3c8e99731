// The recovery file: the window's editing session, written while it runs so
// that a crash or a kill does not lose it, in the user's state folder
// ($XDG_STATE_HOME/lumivexgif, else ~/.local/state/lumivexgif). Each instance
// writes "recovery-<its work subfolder's name>.lvproj"; the file of an
// instance that no longer runs is what the next start offers to recover.
#pragma once

#include <string>
#include <vector>

namespace lumivex::platform {

std::string recovery_folder();
// Creates it (and the folders above it, as the user's own) when missing.
bool make_recovery_folder();
// This instance's recovery file for its work subfolder ("" without one).
std::string recovery_file_for(const std::string& instance_folder);
// Whether a recovery file waits for `instance_folder` (an ended instance's
// subfolder is kept for it then).
bool recovery_waits_for(const std::string& instance_folder);

// A recovery file left by an instance that has ended, and that instance's
// work subfolder (its frames may live there). Taking one holds the ended
// folder's lock, so a second instance starting meanwhile does not take it too.
class LeftRecovery {
  public:
    LeftRecovery(std::string file, std::string folder, int lock)
        : file_(std::move(file)), folder_(std::move(folder)), lock_(lock) {}
    LeftRecovery(LeftRecovery&& o) noexcept;
    LeftRecovery& operator=(LeftRecovery&&) = delete;
    LeftRecovery(const LeftRecovery&) = delete;
    ~LeftRecovery();
    const std::string& file() const { return file_; }
    const std::string& folder() const { return folder_; }
    // Removes the file and the ended instance's subfolder with what is left in it.
    void discard();
    // Sets the file aside as "recovery-<name>-<date>.damaged.lvproj" beside
    // it; returns the new name ("" when it could not be moved).
    std::string set_aside();

  private:
    std::string file_;
    std::string folder_;
    int lock_ = -1;
};

// The recovery files of ended instances whose subfolders lie in `base`, the
// newest first, each taken (see LeftRecovery).
std::vector<LeftRecovery> take_left_recoveries(const std::string& base);

// Moves `path` into `folder` keeping its name where free (else with a number
// added); returns the new path, or "" when it could not be moved.
std::string move_into_folder(const std::string& path, const std::string& folder);

}  // namespace lumivex::platform
