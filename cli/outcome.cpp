/*
 * Turns the library's status for a failed run into the tail of an error sentence. RunFailureReason
 * reads the status, then the text, and returns an empty string at the first step that yields
 * nothing, so that its result can be appended as it is.
 */
#include "outcome.h"

#include <string_view>

#include "common/utf.h"

namespace cli {

std::string RunFailureReason(ISceneSeqmentEx* ex) {
    RunStatus status{};
    status.size = sizeof status;
    if (!ex || ex->GetRunStatus(&status) != S_OK || status.outcome != RunOutcomeFailed ||
        status.reason == RunReasonNone)
        return std::string();
    BSTR text = nullptr;
    if (ex->GetRunStatusText(&text) != S_OK || !text) return std::string();
    const auto utf8 = ryl::utf::ToUtf8(std::basic_string_view<WCHAR>(text, SysStringLen(text)),
                                       ryl::utf::Policy::Replace);
    // Freed before the result is checked, so that the early return does not leak it.
    SysFreeString(text);
    if (!utf8) return std::string();
    // "The run failed: why." The message names the run itself.
    constexpr std::string_view kLead = "The run failed";
    // "The run failed: disk full." becomes ": disk full."; a text without that lead is kept whole
    // behind ": ".
    std::string why = utf8->rfind(kLead, 0) == 0 ? utf8->substr(kLead.size()) : ": " + *utf8;
    switch (status.reason) {
        case RunReasonTempFolderUnavailable:
        case RunReasonTempFolderNotFound:
        case RunReasonTempFolderNotFolder:
        case RunReasonTempFolderNotWritable:
        case RunReasonTempFolderUnsafe:
        case RunReasonTempFolderBadName:
        case RunReasonTempFolderTooLong:
        case RunReasonPictureNotCreated:
        case RunReasonPictureSaveFailed:
        case RunReasonPictureSwapped:
            why +=
                " The library keeps each scene's thumbnail in the temporary folder (TMPDIR, "
                "else /tmp) until the tool has read it.";
            break;
        default:
            break;
    }
    return why;
}

}  // namespace cli
