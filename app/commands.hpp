// The window's commands. Their values are the ids the menus, buttons and
// keys have always had, so object names ("cmd_35100") and stored choices stay
// as they were; the code names them.
#pragma once

namespace lumivex::app {

enum class Command : int {
    // The toolbar.
    AddImages = 35100,
    RemoveImages = 35102,
    MoveLeft = 35103,
    MoveRight = 35104,
    ImportFile = 35105,
    Preview = 35106,
    MakeGif = 35107,
    MakeVideo = 35108,
    CreateLauncher = 35109,
    Website = 35110,
    About = 35111,
    Guide = 35112,
    Settings = 35114,
    RecordScreen = 35116,
    // The context menu.
    MenuAddImages = 35210,
    RemoveSelected = 35211,
    RemoveAll = 35212,
    RemoveOddFrames = 35213,
    RemoveEvenFrames = 35214,
    AddTransitions1 = 35215,  // ... AddTransitions1 + 8: "加 9 帧"
    RemoveTransitions = 35224,
    TextTopLeft = 35225,  // the five arrangements, in the text position order
    TextBottomLeft = 35226,
    TextTopRight = 35227,
    TextBottomRight = 35228,
    TextBottomCentre = 35229,
    InsertImages = 35231,
    SaveProject = 35240,
    OpenProject = 35241,
    // Undo and redo, at the top of the context menu, and the "编辑帧" submenu.
    Undo = 35242,
    Redo = 35243,
    Reverse = 35244,
    Yoyo = 35245,
    ChangeSpeed = 35246,
    DropDuplicates = 35247,
    Crop = 35248,
    CopyLastOutput = 35249,  // "复制最近生成的文件"
    // The delay menus: nine set entries, "其它...", the label menu's current
    // delay, seven additions and seven subtractions.
    DelaySetFirst = 35310,
    DelayOther = 35319,
    DelayCurrent = 35320,
    DelayAddFirst = 35321,
    DelaySubtractFirst = 35328,
    // The settings drop-down's range; the tray entry is enabled by the tray.
    SettingsFirst = 35700,
    SettingsCloseToTray = 35715,
    SettingsLast = 35721,
    // The output panel's buttons and the tray menu.
    ColorsHelp = 36124,
    UniformityHelp = 36126,
    MakeGifButton = 36128,
    TrayShow = 36202,
    TrayQuit = 36203,
};

constexpr int id(Command c) {
    return static_cast<int>(c);
}
// The command `offset` places after `first` in a run of them (the transition
// counts, the arrangements, the delay entries).
constexpr Command nth(Command first, int offset) {
    return static_cast<Command>(id(first) + offset);
}

}  // namespace lumivex::app
