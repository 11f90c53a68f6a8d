// The tests of the suite that cannot run in the Windows build, each under the condition that
// rules it out. There the runtime (COM's task memory, PROPVARIANTs, the shell's file streams, the
// process heap and the C runtime) is the system's own, Wine's under the cross build: the
// simulated service still logs, fails and counts its own methods and objects, but nothing of the
// runtime. SimFixture::SetUp skips a test named here with the condition and its reason.
#include "windows_conditions.h"

#include <gtest/gtest.h>

#include <string>

namespace qeltest {
namespace {

// One reason and the tests it rules out. Both members point at storage with static lifetime as
// kConditions uses them: string literals, and a backing array that lives as long as the table
// because each list is initialised in place as an aggregate. A constructor that copied a list
// parameter into the member would leave it pointing at a dead array.
struct Condition {
    // Handed out as it is by WindowsSkipReason, so it must stay a literal or something else that
    // outlives the caller's use.
    const char* reason;
    std::initializer_list<const char*> tests;  // full names, * matches any run of characters
};

const Condition kConditions[] = {
    {"RuntimeCallsLogged: the test reads the runtime's calls (task memory, PROPVARIANTs, file streams, "
     "the heap, _wfopen, fwprintf, _wsplitpath_s) from the call log; the system's runtime is not logged",
     {"StreamCopy.EmptySourceMakesOneReadAndOneWriteOfZeroBytes", "StreamCopy.ShortReadDoesNotEndTheCopy",
      "StreamCopy.ReadReportingMoreThanAskedIsAFailedRead", "StreamCopy.FailingReadEndsTheCopyWithItsResult",
      "StreamCopy.AbortNoticedInTheFinalPassStillAborts", "Sizes/StreamCopyPasses.*",
      "Upload.CreatesTheObjectInItsOrderOfCallsAndReleasesInOrder",
      "Download.CopiesTheObjectInItsOrderOfCallsAndReleasesInOrder",
      "EditRemoveObject.DeletesOneObjectWithoutRecursionAndTheListingNoLongerShowsIt",
      "EditRemoveObject.NullIdIsOutOfMemoryWithoutDelete", "EditRemoveObject.EmptyIdGoesToTheDeviceWhichDecides",
      "EditCreateFolder.SendsTheThreeEntriesAndTheFolderShowsInTheListing", "EachStep/EditCreateFolderFault.*/Create",
      "GetDevices.WritesOneLinePerDeviceInServiceOrderByteForByte",
      "GetDevices.NullPathIsAFailedOpenWithoutTheRuntimeCall",
      "GetDevices.FetchReportingMoreThanTheArrayHoldsFillsTheArray",
      "GetDevices.CountAboveWhatTheFetchFillsWritesThoseFilled",
      "GetDevices.FetchReportingSlotsItLeftEmptyIsAFailedFetch",
      "Catalogue.TwentyFiveChildrenComeInThreeBatchesAndAreWrittenInOrder",
      "ObjectDetails.WithoutTheBulkInterfaceEachChildIsOneRequestForTheNineKeys",
      "BulkDetails.BulkRequestsReplaceTheRequestPerChild",
      "Lengths/UploadLongName.*/Name259", "Lengths/UploadLongName.*/Extension259",
      "Lengths/UploadLongName.*/LongDirectoryOnly", "TransferSizes/StreamCopyChunkLimit.*"}},
    {"RuntimeFaults: the test injects a fault into a runtime call (task memory, file streams, the heap, "
     "_wfopen, fwprintf, fflush, fclose, StringFromGUID2); the system's runtime cannot be failed, only the "
     "service's methods",
     {"StreamCopy.WriteReportingFewerBytesIsAFailedWriteThatCountsWhatWasWritten",
      "StreamCopy.WriteReportingMoreBytesCountsOnlyWhatItWasGiven",
      "StreamCopy.FailingWriteWithoutACountAddsNothingButEarlierPassesStay", "StreamCopy.RefusedBufferLeavesTheCounterAsItWas",
      "Calls/StreamCopyAbortWins.*/Write", "GetDevices.NameQueriesThatFailLeaveOnlyThatColumnEmpty",
      "Catalogue.ValueReadsThatFailOrHandOutNullOnlyEmptyTheirField", "Catalogue.FileThatCannotBeOpened",
      "Children/CatalogueFirstFailure.*/KeyCollectionAfterAnEarlierMessage", "Steps/UploadStep.*/LocalFileNull",
      "Steps/DetailsStepFault.*/ChunkRefused", "Steps/DetailsStepFault.*/FileCannotBeOpened",
      "Steps/BulkFaults.*/EventRefused", "BulkDetails.CallbackMemoryRefused",
      "Steps/UploadStep.*/StatRefused", "Steps/UploadStep.*/JoinedNameRefused", "Steps/UploadStep.*/BufferRefused",
      "Steps/UploadStep.*/LocalReadFails", "Steps/DownloadStep.*/LocalFileRefused",
      "Steps/DownloadStep.*/LocalFileNull", "EachStep/EditRemoveFault.*/TaskMemory",
      "Table/GetDevicesFailure.*/NoMemoryForIdArray", "Table/GetDevicesFailure.*/FileRefused",
      "Failures/UploadAbandoned.*/BufferRefused", "Failures/UploadAbandoned.*/LocalReadFails",
      "Failures/UploadAbandoned.*/LocalFileEndsEarly",
      "Faults/ListFileFault.*", "ListFileFailure.*"}},
    {"FullDisk: the test writes a list file to /dev/full, which Wine's runtime does not open (the "
     "differential check of the runtime shows it), and counts the runtime's prints in the call log",
     {"BothLists/ListFileOnFullDisk.*"}},
    {"RuntimeCounters: the test reads the counters of task memory, files or the heap, which the system "
     "keeps to itself",
     {"FaultSweep.*", "BadInput.ListFilePaths", "BadInput.DeviceAndObjectIds", "BadInput.NamesAndLocalPaths"}},
    {"FolderDevice: the folder-backed device is not part of the Windows build of the simulated service",
     {"TransferFolderDevice.*", "BadInputFolder.*", "EditFolderDevice.*", "AroundTheChunk/RoundTripFolder.*"}},
    {"OpenFileRemoval: Windows does not remove a file that is open (the upload holds the local file)",
     {"BadInput.CrossThreadLocalFileRemovedDuringTheUploadIsSentWhole"}},
};

// Compares the whole of both strings, not a part: a pattern ending in "/Name259" does not match a
// name ending in "/Name2590". The dot is an ordinary character, and * is the only special one.
bool Matches(const char* pattern, const char* text) {
    if (*pattern == 0) return *text == 0;
    if (*pattern == '*') return Matches(pattern + 1, text) || (*text != 0 && Matches(pattern, text + 1));
    // At the end of the text the comparison fails, since the pattern's character is not null here,
    // so neither pointer moves beyond its terminator.
    return *text == *pattern && Matches(pattern + 1, text + 1);
}

}  // namespace

const char* WindowsSkipReason() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // GoogleTest gives null when no test is running; the answer is then the same as for a test
    // that is not listed.
    if (!info) return nullptr;
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // The table is searched in order and the first match decides, so a test that fits two
    // conditions is reported with the earlier one.
    for (const Condition& condition : kConditions)
        for (const char* pattern : condition.tests)
            if (Matches(pattern, name.c_str())) return condition.reason;
    return nullptr;
}

}  // namespace qeltest
