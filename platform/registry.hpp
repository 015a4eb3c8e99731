// The settings store in place of the Windows registry: one text file per key
// under the configuration folder, holding typed values (text or a 32-bit
// number). Every operation opens the file, does one thing and closes it.
// Writes replace the file atomically (temporary file + rename) under an
// advisory lock, so a crash or a second instance never leaves it damaged and
// two writers never lose each other's values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumivex::platform {

// $XDG_CONFIG_HOME/lumivexgif, or ~/.config/lumivexgif.
std::string config_folder();

class RegistryStore {
  public:
    // `folder` holds the key files; it is created on the first write.
    explicit RegistryStore(std::string folder);

    // The file that holds `key`.
    std::string key_file(const std::string& key) const;

    enum class KeyState { Missing, Readable, Unreadable };
    // Whether the key's file can be read; `reason` tells why not.
    KeyState key_state(const std::string& key, std::string* reason = nullptr) const;

    // A text value that fits, with its terminating zero, into a buffer of
    // `buffer_size` bytes; nullopt when missing, of another type or too long.
    std::optional<std::string> read_text(const std::string& key, const std::string& name,
                                         size_t buffer_size) const;
    std::optional<int32_t> read_number(const std::string& key, const std::string& name) const;

    // Writes keep every other value and every line this program does not
    // know; they fail, and leave the file alone, when it cannot be read.
    bool write_text(const std::string& key, const std::string& name, const std::string& text);
    bool write_number(const std::string& key, const std::string& name, int32_t value);

  private:
    bool write_value(const std::string& key, const std::string& name, bool is_text,
                     const std::string& payload);

    std::string folder_;
};

}  // namespace lumivex::platform
