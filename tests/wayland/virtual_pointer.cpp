// A mouse for a headless compositor, which has no input device: a virtual
// pointer (the wlroots protocol) driven by lines on stdin, each sent as the
// events of a real mouse would be:
//   move X Y    to that point of the layout (W x H, given as arguments)
//   press       the left button down;   release   and up again
// Prints "ready" once the pointer exists and "ok" after each line.
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The two interfaces of the protocol this needs, written out: only the
// requests used here are called.
const wl_interface* pointer_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message pointer_requests[] = {
    {"motion", "uff", pointer_types},   {"motion_absolute", "uuuuu", pointer_types},
    {"button", "uuu", pointer_types},   {"axis", "uuf", pointer_types},
    {"frame", "", pointer_types},       {"axis_source", "u", pointer_types},
    {"axis_stop", "uu", pointer_types}, {"axis_discrete", "uufi", pointer_types},
    {"destroy", "", pointer_types},
};
const wl_interface pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9,
                                        pointer_requests,          0, nullptr};
const wl_interface* create_types[] = {&wl_seat_interface, &pointer_interface};
const wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", create_types},
    {"destroy", "", pointer_types},
};
const wl_interface manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, nullptr};

wl_proxy* manager = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (std::strcmp(interface, manager_interface.name) == 0)
        manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &manager_interface, 1));
}
void global_remove(void*, wl_registry*, uint32_t) {}

uint32_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: virtual_pointer WIDTH HEIGHT < commands\n");
        return 2;
    }
    const auto width = static_cast<uint32_t>(std::atoi(argv[1]));
    const auto height = static_cast<uint32_t>(std::atoi(argv[2]));
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "virtual_pointer: no Wayland display\n");
        return 1;
    }
    static const wl_registry_listener listener = {global, global_remove};
    wl_registry_add_listener(wl_display_get_registry(display), &listener, nullptr);
    wl_display_roundtrip(display);
    if (!manager) {
        std::fprintf(stderr, "virtual_pointer: the compositor offers no virtual pointers\n");
        return 1;
    }
    wl_proxy* pointer =
        wl_proxy_marshal_constructor(manager, 0, &pointer_interface, nullptr, nullptr);
    if (!pointer || wl_display_roundtrip(display) < 0) return 1;
    std::puts("ready");
    std::fflush(stdout);
    constexpr uint32_t kLeftButton = 0x110;  // BTN_LEFT
    char line[128];
    while (std::fgets(line, sizeof line, stdin)) {
        unsigned x = 0, y = 0;
        if (std::sscanf(line, "move %u %u", &x, &y) == 2)
            wl_proxy_marshal(pointer, 1, now_ms(), x, y, width, height);
        else if (std::strncmp(line, "press", 5) == 0)
            wl_proxy_marshal(pointer, 2, now_ms(), kLeftButton, 1u);
        else if (std::strncmp(line, "release", 7) == 0)
            wl_proxy_marshal(pointer, 2, now_ms(), kLeftButton, 0u);
        else
            continue;
        wl_proxy_marshal(pointer, 4);  // frame
        if (wl_display_roundtrip(display) < 0) return 1;
        std::puts("ok");
        std::fflush(stdout);
    }
    return 0;
}
