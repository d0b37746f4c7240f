#pragma once

#include <sys/stat.h>

#include <string>

#include "FileDescriptor.h"
#include "StatePaths.h"

enum class FolderState { Held, Missing, Refused };

// The state home and its folders, checked once and held open: every later operation works
// relative to the folders that were checked, whatever their paths come to name afterwards.
class CStateFolders {
public:
    explicit CStateFolders(CStatePaths statePaths) : paths(std::move(statePaths)) {}

    // Checks the home's parents (the superuser's or this user's, and writable by others only
    // with the sticky bit) and the home itself (this user's, writable by nobody else), then
    // holds it. A missing home is created when create is true, and otherwise left for later.
    bool Open(bool create, std::string& error);
    bool IsOpen() const { return home.IsOpen(); }
    // Open without creating anything, and the tokens and locks folders checked where they exist.
    bool CheckExisting(std::string& error);
    int Home() const { return home.Get(); }

    // The tokens folder as it is now. A reset exchanges it, so it is held anew, and checked,
    // whenever another folder has taken its name; fresh then says so.
    FolderState Tokens(int& fd, bool& fresh, std::string& error);
    // Forgets the tokens folder, so that the next look holds whichever has the name.
    void ForgetTokens() { tokens.Close(); }
    // The locks folder, made when missing; -1 with error when it cannot be used.
    int Locks(std::string& error);

private:
    bool OpenHome(int parent, const std::string& name, bool create, std::string& error);

    CStatePaths paths;
    CFileDescriptor home;
    CFileDescriptor tokens;
    struct stat tokensSeen {};
    CFileDescriptor locks;
};

// Why a folder with this status is refused as the user's own private folder, or nullptr.
const char* OwnFolderProblem(const struct stat& info);
