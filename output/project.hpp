// The project file (.lvproj): the frames in order and the output panel's
// choices, so a run can be saved and built again by the window or the CLI.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames/adding.hpp"
#include "frames/frame_list.hpp"
#include "output/compose.hpp"

namespace lumivex::output {

struct ProjectFrame {
    std::string path;  // absolute once loaded
    double delay = 0.2;
    bool is_transition = false;
    frames::FrameText text;
};

struct Project {
    int version = 1;
    std::vector<ProjectFrame> frames;
    PanelChoices panel;
    // What loading changed to make the file usable, a line each, for the
    // message log (a delay longer than a GIF holds, shortened).
    std::vector<std::string> notes;
};

std::vector<ProjectFrame> project_frames(const frames::FrameList& list);
// Appends the project's frames through the checks of added images (probe,
// refusals in the log, the frame limit): each is prepared on the calling
// worker and handed to the list through `port`, with "加载图片: k / n" in the
// status, until `stop` is set. Reads nothing of the list but its size.
// Returns how many were added.
int run_project_frames(const Project& project, const frames::AddContext& ctx,
                       frames::FramePort& port, const std::atomic<int>* stop);
// The frame a project's entry describes, not yet checked.
std::unique_ptr<frames::FrameItem> project_frame_item(const ProjectFrame& f);

// "NAME.frames" beside the project file "NAME.lvproj".
std::string project_frames_folder(const std::string& project_file);

// Frame paths are stored relative to the project file's folder; frames in the
// work folder are copied into project_frames_folder first. Written through a
// temporary file, so a failed save keeps the previous project.
bool save_project(const std::string& path, const Project& project, std::string* error);
// The same file with every frame left where it is (the recovery file: its
// frames stay in the work folder they were made in).
bool write_project(const std::string& path, const Project& project, std::string* error);
// What write_project writes to `path`; nullopt with the reason when it cannot.
std::optional<std::string> project_text(const std::string& path, const Project& project,
                                        std::string* error);
bool load_project(const std::string& path, Project* project, std::string* error);

// `path` relative to `folder` (both absolute): "a/b.png", "../x/c.png"; "."
// for the folder itself.
std::string relative_path(const std::string& folder, const std::string& path);
// An absolute, normalised form of `path` (relative ones against `base`).
std::string absolute_path(const std::string& base, const std::string& path);

}  // namespace lumivex::output
