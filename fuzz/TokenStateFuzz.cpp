// libFuzzer entry point for the software token's state loading: the input is a token's file,
// loaded the way the library loads it. Any input must be refused with CKR_DEVICE_ERROR or load a
// token that writes back to the same text, without a crash, an over-read or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "SimLibrary.h"
#include "TempDir.h"
#include "TokenJson.h"

namespace {

// A state directory of one token file for the whole run, removed at exit.
class CStateDir {
public:
    CStateDir() {
        Require(!directory.Path().empty());
        std::filesystem::create_directories(CStatePaths(directory.Path()).TokensDir());
    }

    // The file of the slot that the text names, so that a readable token gets loaded.
    CStatePaths Write(std::string_view text, CK_SLOT_ID slotId) const {
        CStatePaths paths(directory.Path());
        std::ofstream(paths.TokenFile(slotId), std::ios::binary | std::ios::trunc)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
        return paths;
    }
    void Remove(CK_SLOT_ID slotId) const {
        std::error_code ignored;
        std::filesystem::remove(CStatePaths(directory.Path()).TokenFile(slotId), ignored);
    }

private:
    CTempDir directory;
};

// What a token is written back as must read back to the same text.
void CheckRoundTrip(const VirtualToken& token) {
    std::string error;
    const std::string written = TokenToText(token);
    VirtualToken again;
    Require(TokenFromText(written, again, error));
    Require(TokenToText(again) == written);
    Require(!TokenSummary(token).dump().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CStateDir state;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    VirtualToken token;
    std::string error;
    const bool readable = TokenFromText(text, token, error);
    const CK_SLOT_ID slotId = readable ? token.slotId : 0;
    {
        CSimLibrary library(state.Write(text, slotId));
        CK_TOKEN_INFO info{};
        const CK_RV rv = library.GetTokenInfo(slotId, &info);
        Require(rv == (readable ? CKR_OK : CKR_DEVICE_ERROR));
        ZtStatusRecord status{};
        Require(library.GetZtStatus(slotId, &status) == rv);
        CK_SLOT_INFO slotInfo{};
        Require(library.GetSlotInfo(slotId, &slotInfo) == rv);
    }
    state.Remove(slotId);
    if (readable) CheckRoundTrip(token);
    return 0;
}
