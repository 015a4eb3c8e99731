// The work folder: where transitions, imports and recordings keep their frame
// files. It is private to the user (another user could otherwise plant files
// or links in it), and every running instance works in a subfolder of its own,
// so two instances never hand each other's frames around.
#pragma once

#include <string>

namespace lumivex::platform {

// Makes `path` a folder only this user can enter: created 0700 when missing;
// an existing one must be a real folder (not a link) owned by this user, and
// is narrowed to 0700. False when it cannot be made so.
bool make_private_folder(const std::string& path);

// The work folder rule. `on_desktop` programs use the temp-based folder
// "LumivexGifTemp"; others "temp" in the program folder, falling back to the
// temp-based one when that cannot be made private; the temp-based one falls
// back to "LumivexGifTemp-<uid>" and then to a fresh folder of its own.
std::string choose_work_folder(const std::string& program_folder, const std::string& desktop_folder,
                               const std::string& temp_folder);

// Creates this instance's subfolder in `base` ("run-XXXXXX", locked while the
// process runs), after removing the subfolders of instances that have ended,
// and makes it the work folder. The subfolder goes away when the process
// exits normally. Returns the subfolder, or "" (work folder unchanged) when it
// cannot be made.
std::string claim_instance_folder(const std::string& base);
// This instance's subfolder ("" before claim_instance_folder).
std::string instance_folder();
// The exit clean-up: deletes every file of this instance's subfolder; the
// folder itself stays until the process ends.
void empty_instance_folder();
// Deletes the subfolder with its files and forgets it (done at exit).
void release_instance_folder();
// An ended instance's subfolder, locked for the caller: the lock's handle
// (closing it lets go), -1 while its instance runs or another start holds it,
// -2 when there is no such folder.
int lock_ended_instance_folder(const std::string& folder);
// Removes an ended instance's subfolder with everything in it.
void remove_ended_instance_folder(const std::string& folder);
// Removes the subfolders in `base` whose instance has ended, but for those
// whose editing waits to be recovered. Returns how many.
int remove_stale_instance_folders(const std::string& base);

// The folder work files go to: the instance's subfolder, or the folder set
// with set_work_folder (tests, the command line's import folders).
std::string work_folder();
void set_work_folder(const std::string& folder);
// A fresh file in the work folder, created empty and exclusively (mode 0600):
// "HH-MM-SS-<counter>.<ext>", the counter starting at 1001 and moving on past
// names that exist. When the folder cannot take the file the path is still
// returned, and the write into it fails where it happens.
std::string make_work_file_name(const std::string& ext = "png");

}  // namespace lumivex::platform
