#pragma once

#include <string>

namespace os {

// The special folders of the platform as Windows-style paths on the volume table, after the XDG
// rules: desktop $HOME/Desktop, local application data $XDG_DATA_HOME or ~/.local/share, documents
// $XDG_DOCUMENTS_DIR or ~/Documents, start-up $XDG_CONFIG_HOME/autostart or ~/.config/autostart,
// recycle bin <local application data>/Trash, Windows folder /usr, program files /opt; there is no
// desktop shared by all users. The temporary folder is $TMPDIR when set, else the private folder
// /tmp/dovrane-<uid> (made mode 0700, refused unless it is a real folder owned by this user).
// Folders are not created (the private temporary folder excepted). Any thread.
class SpecialFolders {
public:
    enum class Kind {
        Windows = 0,
        Desktop = 1,
        CommonDesktop = 2,
        RecycleBin = 3,
        Startup = 4,
        LocalAppData = 5,
        ProgramFiles = 7,
        Documents = 8,
    };

    // The folder's Windows-style path without a trailing separator. False (last error set) when the
    // platform has no such folder, the home folder is unknown or no volume holds the folder.
    static bool Path(Kind kind, std::u16string* path);
    // The temporary folder's Windows-style path, ending with a backslash. False (last error set)
    // when it cannot be had.
    static bool TempPath(std::u16string* path);

    // The native home folder: $HOME when set and absolute, else the user database's entry; empty
    // when neither is known.
    static std::string NativeHome();
    // The native temporary folder as TempPath chooses it (made when it is the private one); empty
    // on failure.
    static std::string NativeTemp();
};

}  // namespace os
