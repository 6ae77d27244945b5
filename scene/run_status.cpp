/*
 * Builds the English text for a run's outcome and translates a temporary folder's problem into a
 * failure reason. Two tables of fragments supply the wording, and DescribeRun joins them: the
 * outcome first, then for a failed run the reason, the subject and the result code. The last
 * character of a reason decides whether a subject may follow, so wording and joining must change
 * together.
 */
#include "scene/run_status.h"

#include <cstdio>

namespace ryl {

namespace {

// Each byte becomes one UTF-16 unit, which is right only for ASCII; a folder's name has to be
// appended as a WString instead.
void Append(platform::WString& text, const char* ascii) {
    while (*ascii) text += static_cast<WCHAR>(*ascii++);
}

const char* OutcomeText(int32_t outcome) {
    switch (outcome) {
        case RunOutcomeNone:
            return "No run has been started.";
        case RunOutcomeActive:
            return "The run is in progress.";
        case RunOutcomeFinished:
            return "The run finished.";
        case RunOutcomeStopped:
            return "The run was stopped.";
        // No full stop here: DescribeRun goes on with a fragment from ReasonText, whose default is
        // just the missing stop.
        case RunOutcomeFailed:
            return "The run failed";
        case RunOutcomeNoSource:
            return "No media source is bound.";
        case RunOutcomeRangeTooShort:
            return "The range is shorter than the minimum scene length; nothing was analysed.";
        default:
            return "The run's outcome is unknown.";
    }
}

// What follows "The run failed" (with the folder's name after it when the
// text ends in a colon).
const char* ReasonText(int32_t reason) {
    // DescribeRun looks at the last character: after a full stop it adds no subject, while after a
    // colon or the word "in" it appends the subject and closes the sentence itself.
    switch (reason) {
        case RunReasonTempFolderUnavailable:
            return ": the system gives no temporary folder.";
        case RunReasonTempFolderNotFound:
            return ": the temporary folder does not exist:";
        case RunReasonTempFolderNotFolder:
            return ": the temporary folder is not a folder:";
        case RunReasonTempFolderNotWritable:
            return ": the temporary folder cannot be written to:";
        case RunReasonTempFolderUnsafe:
            return ": the temporary folder may be written to by other users and has no sticky "
                   "bit, so they could put other files in the place of the thumbnails:";
        case RunReasonTempFolderBadName:
            return ": the temporary folder's name is not valid UTF-8:";
        case RunReasonTempFolderTooLong:
            return ": the temporary folder's name is longer than 259 UTF-16 units:";
        case RunReasonPictureNotCreated:
            return ": a thumbnail file could not be created in";
        case RunReasonPictureSaveFailed:
            return ": a thumbnail could not be written whole (is the disk full?) in";
        case RunReasonPictureSwapped:
            return ": the file at a thumbnail's name was replaced by another while it was "
                   "written, in";
        case RunReasonWorkerNotStarted:
            return ": the worker thread could not be started.";
        case RunReasonNoFirstFrame:
            return ": the source gave no frame at the start of the range.";
        case RunReasonPictureNotMade:
            return ": the first frame could not be made into a picture.";
        case RunReasonFrameWithoutLuma:
            return ": the source gave a frame without a Y plane.";
        case RunReasonCancelled:
            return ": the callback cancelled it.";
        case RunReasonSourceStalled:
            return ": the source's frame times stopped advancing before the end of the range.";
        case RunReasonOutOfMemory:
            return ": the detector could not get the memory it needs.";
        default:
            return ".";
    }
}

}  // namespace

int32_t FolderReason(platform::FolderProblem problem) {
    using platform::FolderProblem;
    switch (problem) {
        case FolderProblem::None:
            return RunReasonNone;
        case FolderProblem::Unavailable:
            return RunReasonTempFolderUnavailable;
        case FolderProblem::NotFound:
            return RunReasonTempFolderNotFound;
        case FolderProblem::NotFolder:
            return RunReasonTempFolderNotFolder;
        case FolderProblem::NotWritable:
            return RunReasonTempFolderNotWritable;
        case FolderProblem::Unsafe:
            return RunReasonTempFolderUnsafe;
        case FolderProblem::BadName:
            return RunReasonTempFolderBadName;
        case FolderProblem::TooLong:
            return RunReasonTempFolderTooLong;
    }
    // Reached only by a value outside the enumerators. With no default case, compilers that check
    // enum switches can point out a new problem left unmapped.
    return RunReasonTempFolderUnavailable;
}

platform::WString DescribeRun(int32_t outcome, const RunProblem& problem) {
    platform::WString text;
    Append(text, OutcomeText(outcome));
    if (outcome != RunOutcomeFailed) return text;
    const char* reason = ReasonText(problem.reason);
    Append(text, reason);
    // Stops on the last character, not on the terminator; testing end[0] first keeps an empty
    // fragment from being read past its end.
    const char* end = reason;
    while (end[0] && end[1]) ++end;
    if (*end != '.') {
        if (!problem.subject.empty()) {
            text += u' ';
            text += problem.subject;
        }
        // back() has something to read because the outcome text is already in place. A subject
        // that itself ends in a full stop gets no second one.
        if (text.back() != u'.') text += u'.';
    }
    // A run the callback cancelled reads "The run failed: the callback cancelled it.
    // (0x800704C7)".
    if (problem.result != S_OK) {
        // The code takes 13 characters and a terminator. Failure results are negative as HRESULT,
        // hence the cast to the unsigned type that %X expects.
        char code[40];
        std::snprintf(code, sizeof code, " (0x%08X)", static_cast<unsigned>(problem.result));
        Append(text, code);
    }
    return text;
}

}  // namespace ryl
