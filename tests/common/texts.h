// The message texts the operations and their inner routines write, as the tests expect them:
// one table, read by the fault sweep (every text of an operation) and by the step tables
// (the text of one step). A text that changes changes here.
#pragma once

#include <initializer_list>
#include <set>
#include <string>

namespace qeltest::texts {

using Texts = std::set<std::u16string>;

// Merges the parts into one set that owns copies of its strings, so a part may be a temporary. A
// text that occurs in two parts is kept once, and the listed order is lost because std::set sorts.
inline Texts Join(std::initializer_list<Texts> parts) {
    Texts out;
    for (const Texts& p : parts) out.insert(p.begin(), p.end());
    return out;
}

namespace get_devices {
// This text is a prefix of kGetDevices, and that one of kCount. Step checks compare whole strings,
// so a shorter text never passes for a longer one.
inline constexpr char16_t kManager[] = u"GetDevices:CoCreateInstance:CLSID_PortableDeviceManager";
inline constexpr char16_t kCount[] = u"GetDevices:CoCreateInstance:CLSID_PortableDeviceManager:GetDevices:Count";
inline constexpr char16_t kIds[] = u"GetDevices:PnpDeviceIDs:0";
inline constexpr char16_t kIdsNull[] = u"GetDevices:PnpDeviceIDs:NULL";
inline constexpr char16_t kGetDevices[] = u"GetDevices:CoCreateInstance:CLSID_PortableDeviceManager:GetDevices";
// GetObjects has the same four endings; the operation's name in front keeps the two groups apart
// once they are in sets.
inline constexpr char16_t kOpen[] = u"GetDevices:_wfopen";
inline constexpr char16_t kPrint[] = u"GetDevices:fwprintf";
inline constexpr char16_t kFlush[] = u"GetDevices:fflush";
inline constexpr char16_t kClose[] = u"GetDevices:fclose";
// Holds std::u16string copies of the arrays, built during static initialisation. A text added
// above has to be added here too, or code that walks the set does not see it.
inline const Texts kAll = {kManager, kCount, kIds, kIdsNull, kGetDevices, kOpen, kPrint, kFlush, kClose};
}  // namespace get_devices

namespace open_device {
inline constexpr char16_t kDevice[] = u"OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM";
inline constexpr char16_t kOpen[] = u"OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:Open";
// The same words in a different order: this one ends in Open:E_ACCESSDENIED, the next in
// E_ACCESSDENIED:Open. Swapping them still compiles but makes a step row expect the wrong text.
inline constexpr char16_t kReadOnlyRetry[] = u"OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:Open:E_ACCESSDENIED";
inline constexpr char16_t kReadOnlyOpen[] = u"OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:E_ACCESSDENIED:Open";
inline const Texts kAll = {kDevice, kOpen, kReadOnlyRetry, kReadOnlyOpen};
}  // namespace open_device

// The property read of one object, inside the listing and the download.
namespace read_object_properties {
inline constexpr char16_t kProperties[] = u"ReadObjectProperties:IPortableDeviceContent:Properties";
// From here to kSize the texts share one stem and end in the name of a property key, so the ending
// alone says which key is meant.
inline constexpr char16_t kParentId[] =
    u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_PARENT_ID";
inline constexpr char16_t kOriginalFileName[] =
    u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_ORIGINAL_FILE_NAME";
inline constexpr char16_t kName[] =
    u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_NAME";
inline constexpr char16_t kPersistentUniqueId[] =
    u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_PERSISTENT_UNIQUE_ID";
inline constexpr char16_t kFormat[] =
    u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_FORMAT";
inline constexpr char16_t kContentType[] =
    u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_CONTENT_TYPE";
inline constexpr char16_t kSize[] =
    u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:WPD_OBJECT_SIZE";
inline constexpr char16_t kGetValues[] =
    u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:GetValues";
// Must stay above get_objects and download_file: their sets copy this one while they are
// initialised, and within a translation unit that follows the order of definition.
inline const Texts kAll = {kProperties,  kParentId, kOriginalFileName, kName, kPersistentUniqueId, kFormat,
                           kContentType, kSize,     kGetValues};
}  // namespace read_object_properties

// The copy between two streams, inside the download and the upload.
namespace stream_copy {
// The prefix names the copy and not the operation around it, so a download and an upload share
// these four texts and a message alone does not tell the two apart.
inline constexpr char16_t kData[] = u"StreamCopy:ObjectData:NULL";
inline constexpr char16_t kRead[] = u"StreamCopy:IStream:Read";
inline constexpr char16_t kWrite[] = u"StreamCopy:IStream:Write";
inline constexpr char16_t kAbort[] = u"StreamCopy:Abort";
inline const Texts kAll = {kData, kRead, kWrite, kAbort};
}  // namespace stream_copy

namespace get_objects {
inline constexpr char16_t kNoDevice[] = u"GetObjects:IPortableDevice:NULL";
inline constexpr char16_t kContent[] = u"GetObjects:IPortableDevice:Content";
inline constexpr char16_t kEnumObjects[] = u"GetObjects:IPortableDevice:Content:EnumObjects";
inline constexpr char16_t kNext[] = u"GetObjects:IPortableDevice:Content:EnumObjects:Next";
inline constexpr char16_t kKeyCollection[] =
    u"GetObjects:ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection";
inline constexpr char16_t kOpen[] = u"GetObjects:_wfopen";
inline constexpr char16_t kPrint[] = u"GetObjects:fwprintf";
inline constexpr char16_t kFlush[] = u"GetObjects:fflush";
inline constexpr char16_t kClose[] = u"GetObjects:fclose";
inline const Texts kAll = Join(
    {{kNoDevice, kContent, kEnumObjects, kNext, kKeyCollection, kOpen, kPrint, kFlush, kClose}, read_object_properties::kAll});
}  // namespace get_objects

namespace get_object_details {
inline constexpr char16_t kNoDevice[] = u"GetObjectDetails:IPortableDevice:NULL";
inline constexpr char16_t kContent[] = u"GetObjectDetails:IPortableDevice:Content";
inline constexpr char16_t kEnumObjects[] = u"GetObjectDetails:IPortableDevice:Content:EnumObjects";
inline constexpr char16_t kNext[] = u"GetObjectDetails:IPortableDevice:Content:EnumObjects:Next";
inline constexpr char16_t kProperties[] = u"GetObjectDetails:IPortableDevice:Content:Properties";
inline constexpr char16_t kKeys[] = u"GetObjectDetails:CoCreateInstance:CLSID_PortableDeviceKeyCollection";
inline constexpr char16_t kAddKey[] = u"GetObjectDetails:CoCreateInstance:CLSID_PortableDeviceKeyCollection:Add";
inline constexpr char16_t kHeap[] = u"GetObjectDetails:HeapAlloc";
inline constexpr char16_t kCallback[] = u"GetObjectDetails:IPortableDevicePropertiesBulkCallback:NULL";
inline constexpr char16_t kEvent[] = u"GetObjectDetails:CreateEventW";
inline constexpr char16_t kIds[] = u"GetObjectDetails:CoCreateInstance:CLSID_PortableDevicePropVariantCollection";
inline constexpr char16_t kAddId[] =
    u"GetObjectDetails:CoCreateInstance:CLSID_PortableDevicePropVariantCollection:Add";
inline constexpr char16_t kQueue[] = u"GetObjectDetails:IPortableDevicePropertiesBulk:QueueGetValuesByObjectList";
inline constexpr char16_t kStart[] = u"GetObjectDetails:IPortableDevicePropertiesBulk:Start";
inline constexpr char16_t kEnd[] = u"GetObjectDetails:IPortableDevicePropertiesBulkCallback:OnEnd";
inline constexpr char16_t kGetValues[] = u"GetObjectDetails:IPortableDeviceProperties:GetValues";
inline constexpr char16_t kOpen[] = u"GetObjectDetails:_wfopen";
inline constexpr char16_t kPrint[] = u"GetObjectDetails:fwprintf";
inline constexpr char16_t kFlush[] = u"GetObjectDetails:fflush";
inline constexpr char16_t kClose[] = u"GetObjectDetails:fclose";
inline constexpr char16_t kAbort[] = u"GetObjectDetails:Abort";
inline const Texts kAll = {kNoDevice, kContent, kEnumObjects, kNext,  kProperties, kKeys, kAddKey,
                           kHeap,     kCallback, kEvent,     kIds,   kAddId,      kQueue, kStart,
                           kEnd,      kGetValues, kOpen,     kPrint, kFlush,      kClose, kAbort};
}  // namespace get_object_details

namespace download_file {
inline constexpr char16_t kNoDevice[] = u"DownloadFile:IPortableDevice:NULL";
inline constexpr char16_t kContent[] = u"DownloadFile:IPortableDevice:Content";
// Names the inner routine as the step that failed; the routine's own texts carry the
// ReadObjectProperties prefix, and kAll below holds both kinds.
inline constexpr char16_t kProperties[] = u"DownloadFile:ReadObjectProperties";
inline constexpr char16_t kResources[] = u"DownloadFile:IPortableDevice:Content:Transfer:IPortableDeviceResources";
inline constexpr char16_t kGetStream[] =
    u"DownloadFile:IPortableDevice:Content:Transfer:IPortableDeviceResources:GetStream";
inline constexpr char16_t kFile[] = u"DownloadFile:SHCreateStreamOnFile";
inline constexpr char16_t kCopy[] = u"DownloadFile:StreamCopy";
// Seven own texts, nine from the property read and four from the copy: 20, none of them equal,
// since each group has its own prefix.
inline const Texts kAll = Join({{kNoDevice, kContent, kProperties, kResources, kGetStream, kFile, kCopy},
                                read_object_properties::kAll,
                                stream_copy::kAll});
}  // namespace download_file

// The property set of a new file, inside the upload.
namespace content_properties {
// GetRequiredPropertiesForContentType goes through its steps in the order of these constants and
// stops at the first failure, so a text also tells which properties had been set before it.
inline constexpr char16_t kValuesNull[] = u"GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:NULL";
inline constexpr char16_t kParentId[] =
    u"GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:SetStringValue:WPD_OBJECT_PARENT_ID";
inline constexpr char16_t kStat[] = u"GetRequiredPropertiesForContentType:IStream:Stat";
inline constexpr char16_t kSize[] =
    u"GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:SetUnsignedLargeIntegerValue:WPD_OBJECT_SIZE";
// Written with E_INVALIDARG for a null path, for a name or extension part of 260 or more
// characters, and for a failed split. A part of 259 still fits; the extension's length includes
// its dot.
inline constexpr char16_t kSplitPath[] = u"GetRequiredPropertiesForContentType:_wsplitpath_s";
// The block for the joined name could not be allocated. For report.txt it is 6 + 4 + 1 = 11
// characters, the last for the terminator.
inline constexpr char16_t kFileNameNull[] =
    u"GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_OBJECT_ORIGINAL_FILE_NAME:NULL";
// Setting the joined name failed, report.txt in that example; kName below belongs to the name part
// alone, report.
inline constexpr char16_t kFileName[] =
    u"GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_OBJECT_ORIGINAL_FILE_NAME";
inline constexpr char16_t kName[] = u"GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_OBJECT_NAME";
inline constexpr char16_t kContentType[] =
    u"GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_CONTENT_TYPE_DOCUMENT";
inline constexpr char16_t kFormat[] =
    u"GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_OBJECT_FORMAT";
inline constexpr char16_t kQuery[] = u"GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:QueryInterface";
inline const Texts kAll = {kValuesNull, kParentId, kStat,        kSize,   kSplitPath, kFileNameNull,
                           kFileName,   kName,     kContentType, kFormat, kQuery};
}  // namespace content_properties

namespace upload_file {
inline constexpr char16_t kNoDevice[] = u"UploadFile:IPortableDevice:NULL";
inline constexpr char16_t kContent[] = u"UploadFile:IPortableDevice:Content";
inline constexpr char16_t kFile[] = u"UploadFile:SHCreateStreamOnFile";
inline constexpr char16_t kProperties[] = u"UploadFile:GetRequiredPropertiesForContentType";
inline constexpr char16_t kCreate[] = u"UploadFile:IPortableDevice:CreateObjectWithPropertiesAndData";
inline constexpr char16_t kQuery[] =
    u"UploadFile:IPortableDevice:CreateObjectWithPropertiesAndData:IStream:QueryInterface";
inline constexpr char16_t kCopy[] = u"UploadFile:StreamCopy";
inline constexpr char16_t kCommit[] = u"UploadFile:IPortableDeviceDataStream:Commit";
// 8 + 11 + 4 = 23 texts. content_properties and stream_copy have to be defined first, as their
// sets are copied here.
inline const Texts kAll = Join({{kNoDevice, kContent, kFile, kProperties, kCreate, kQuery, kCopy, kCommit},
                                content_properties::kAll,
                                stream_copy::kAll});
}  // namespace upload_file

// The property set of a new folder, inside the folder creation.
namespace folder_properties {
inline constexpr char16_t kValuesNull[] = u"GetRequiredPropertiesForFolder:IPortableDeviceValues:CoCreateInstance:NULL";
inline constexpr char16_t kParentId[] =
    u"GetRequiredPropertiesForFolder:IPortableDeviceValues:SetStringValue:WPD_OBJECT_PARENT_ID";
inline constexpr char16_t kName[] =
    u"GetRequiredPropertiesForFolder:IPortableDeviceValues:SetStringValue:WPD_OBJECT_NAME";
inline constexpr char16_t kContentType[] =
    u"GetRequiredPropertiesForFolder:IPortableDeviceValues:SetStringValue:WPD_OBJECT_CONTENT_TYPE";
inline constexpr char16_t kQuery[] = u"GetRequiredPropertiesForFolder:IPortableDeviceValues:QueryInterface";
inline const Texts kAll = {kValuesNull, kParentId, kName, kContentType, kQuery};
}  // namespace folder_properties

namespace create_folder {
inline constexpr char16_t kNoDevice[] = u"CreateFolder:IPortableDevice:NULL";
inline constexpr char16_t kContent[] = u"CreateFolder:IPortableDevice:Content";
// Has no Content part, while kCreate below does; the strings are compared exactly, so the
// difference matters.
inline constexpr char16_t kProperties[] = u"CreateFolder:IPortableDevice:GetRequiredPropertiesForFolder";
inline constexpr char16_t kCreate[] = u"CreateFolder:IPortableDevice:Content:CreateObjectWithPropertiesOnly";
inline const Texts kAll = Join({{kNoDevice, kContent, kProperties, kCreate}, folder_properties::kAll});
}  // namespace create_folder

// The property set of a new name, inside the rename.
namespace name_properties {
// No NULL at the end here, although the constant has the same name as in the other two property
// sets.
inline constexpr char16_t kValuesNull[] = u"ResetPropertiesForContentName:CLSID_PortableDeviceValues";
inline constexpr char16_t kFileName[] =
    u"ResetPropertiesForContentName:CLSID_PortableDeviceValues:SetStringValue:WPD_OBJECT_ORIGINAL_FILE_NAME";
inline constexpr char16_t kName[] =
    u"ResetPropertiesForContentName:CLSID_PortableDeviceValues:SetStringValue:WPD_OBJECT_NAME";
inline constexpr char16_t kQuery[] = u"ResetPropertiesForContentName:CLSID_PortableDeviceValues:QueryInterface";
inline const Texts kAll = {kValuesNull, kFileName, kName, kQuery};
}  // namespace name_properties

namespace rename_object {
inline constexpr char16_t kNoDevice[] = u"RenameObject:IPortableDevice:NULL";
inline constexpr char16_t kContent[] = u"RenameObject:IPortableDevice:Content";
inline constexpr char16_t kProperties[] = u"RenameObject:IPortableDevice:Content:IPortableDeviceProperties";
inline constexpr char16_t kNameSet[] = u"RenameObject:ResetPropertiesForContentName";
inline constexpr char16_t kSetValues[] = u"RenameObject:IPortableDevice:Content:IPortableDeviceProperties:SetValues";
inline const Texts kAll = Join({{kNoDevice, kContent, kProperties, kNameSet, kSetValues}, name_properties::kAll});
}  // namespace rename_object

namespace remove_object {
inline constexpr char16_t kNoDevice[] = u"RemoveObject:IPortableDevice:NULL";
inline constexpr char16_t kContent[] = u"RemoveObject:IPortableDevice:Content";
// Adjacent literals are joined into one string, so the colon at the end of the first piece is what
// separates the two names.
inline constexpr char16_t kCollection[] =
    u"RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:"
    u"IPortableDevicePropVariantCollection";
inline constexpr char16_t kCollectionNull[] =
    u"RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:"
    u"IPortableDevicePropVariantCollection:NULL";
inline constexpr char16_t kCopy[] =
    u"RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:AtlAllocTaskWideString:NULL";
inline constexpr char16_t kDelete[] =
    u"RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:Delete";
// kDelete with NOT S_OK added. A result can be a success code and still not S_OK, S_FALSE for one,
// so the two texts describe different outcomes.
inline constexpr char16_t kNotOk[] =
    u"RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:Delete:NOT S_OK";
inline const Texts kAll = {kNoDevice, kContent, kCollection, kCollectionNull, kCopy, kDelete, kNotOk};
}  // namespace remove_object

}  // namespace qeltest::texts
