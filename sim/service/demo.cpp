// The built-in demo device: a phone with one internal storage and the tree a user expects
// (camera photos, music, downloads, documents, a few names outside ASCII; files carry dates, the
// photos only a modification date, as some cameras report). It is an ordinary
// scenario, read by the same loader as any other.
#include "scenario.h"

namespace sim::service {

// Hands out one JSON text that describes a single device and its sixteen objects. The objects form
// a flat list, and the tree exists only through the "parent" of each one: the storage s10001 hangs
// under "DEVICE", the top folders hang under s10001, and files hang under folders. Each parent is
// listed before its children, an order to keep when entries are added. The returned pointer refers
// to a string literal, which lives as long as the program, so a caller must neither free it nor
// write to it.
const char* DemoScenarioText() {
    return R"json({
  "devices": [{
    "pnpId": "\\\\?\\usb#vid_2e8a&pid_0c1f&mi_00#7&1c3e5a9&0&0000#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
    "friendlyName": "Demo Phone",
    "manufacturer": "Qel Devices",
    "description": "Simulated MTP phone",
    "access": "readwrite",
    "transferSize": 262144,
    "objects": [
      {"id": "s10001", "parent": "DEVICE", "kind": "storage", "name": "Internal storage",
       "persistentUniqueId": "{8A3C1F20-0001-4E2B-9C41-5D0E7A6B1001}"},

      {"id": "o1", "parent": "s10001", "kind": "folder", "name": "DCIM", "originalFileName": "DCIM",
       "persistentUniqueId": "{8A3C1F20-0002-4E2B-9C41-5D0E7A6B1001}"},
      {"id": "o2", "parent": "o1", "kind": "folder", "name": "Camera", "originalFileName": "Camera",
       "persistentUniqueId": "{8A3C1F20-0003-4E2B-9C41-5D0E7A6B1001}"},
      {"id": "o3", "parent": "o2", "name": "IMG_20240512_101530.jpg", "originalFileName": "IMG_20240512_101530.jpg",
       "contentType": "WPD_CONTENT_TYPE_IMAGE", "format": "WPD_OBJECT_FORMAT_EXIF",
       "dateModified": "2024-05-12T10:15:30", "persistentUniqueId": "{8A3C1F20-0004-4E2B-9C41-5D0E7A6B1001}", "data": {"pattern": 2457613}},
      {"id": "o4", "parent": "o2", "name": "IMG_20240512_101544.jpg", "originalFileName": "IMG_20240512_101544.jpg",
       "contentType": "WPD_CONTENT_TYPE_IMAGE", "format": "WPD_OBJECT_FORMAT_EXIF",
       "dateModified": "2024-05-12T10:15:44", "persistentUniqueId": "{8A3C1F20-0005-4E2B-9C41-5D0E7A6B1001}", "data": {"pattern": 3145802}},
      {"id": "o5", "parent": "o2", "name": "IMG_20240601_183002.jpg", "originalFileName": "IMG_20240601_183002.jpg",
       "contentType": "WPD_CONTENT_TYPE_IMAGE", "format": "WPD_OBJECT_FORMAT_EXIF",
       "dateModified": "2024-06-01T18:30:02", "persistentUniqueId": "{8A3C1F20-0006-4E2B-9C41-5D0E7A6B1001}", "data": {"pattern": 4012337}},

      {"id": "o6", "parent": "s10001", "kind": "folder", "name": "Music", "originalFileName": "Music",
       "persistentUniqueId": "{8A3C1F20-0007-4E2B-9C41-5D0E7A6B1001}"},
      {"id": "o7", "parent": "o6", "name": "01 - Morning Light.mp3", "originalFileName": "01 - Morning Light.mp3",
       "contentType": "WPD_CONTENT_TYPE_AUDIO", "format": "WPD_OBJECT_FORMAT_MP3",
       "dateModified": "2023-11-03T21:04:17", "dateCreated": "2023-11-03T21:04:17",
       "persistentUniqueId": "{8A3C1F20-0008-4E2B-9C41-5D0E7A6B1001}", "data": {"pattern": 5242977}},
      {"id": "o8", "parent": "o6", "name": "02 - Déjà Vu.mp3", "originalFileName": "02 - Déjà Vu.mp3",
       "contentType": "WPD_CONTENT_TYPE_AUDIO", "format": "WPD_OBJECT_FORMAT_MP3",
       "dateModified": "2023-11-03T21:09:52", "dateCreated": "2023-11-03T21:09:52",
       "persistentUniqueId": "{8A3C1F20-0009-4E2B-9C41-5D0E7A6B1001}", "data": {"pattern": 4718650}},

      {"id": "o9", "parent": "s10001", "kind": "folder", "name": "Download", "originalFileName": "Download",
       "persistentUniqueId": "{8A3C1F20-000A-4E2B-9C41-5D0E7A6B1001}"},
      {"id": "oA", "parent": "o9", "name": "boarding-pass.pdf", "originalFileName": "boarding-pass.pdf",
       "format": "{300B0000-AE6C-4804-98BA-C57B46965FE7}",
       "dateModified": "2024-06-20T07:41:09", "dateCreated": "2024-06-20T07:41:09",
       "persistentUniqueId": "{8A3C1F20-000B-4E2B-9C41-5D0E7A6B1001}", "data": {"pattern": 187422}},

      {"id": "oB", "parent": "s10001", "kind": "folder", "name": "Documents", "originalFileName": "Documents",
       "persistentUniqueId": "{8A3C1F20-000C-4E2B-9C41-5D0E7A6B1001}"},
      {"id": "oC", "parent": "oB", "name": "notes.txt", "originalFileName": "notes.txt",
       "dateModified": "2024-06-28T19:02:45", "dateCreated": "2024-03-14T08:30:00",
       "persistentUniqueId": "{8A3C1F20-000D-4E2B-9C41-5D0E7A6B1001}",
       "data": {"text": "Shopping: bread, milk, coffee.\nCall the garage about the tyres on Thursday.\nBook the train for the 14th.\n"}},
      {"id": "oD", "parent": "oB", "name": "Café.txt", "originalFileName": "Café.txt",
       "dateModified": "2024-04-02T12:00:00", "dateCreated": "2024-04-02T12:00:00",
       "persistentUniqueId": "{8A3C1F20-000E-4E2B-9C41-5D0E7A6B1001}",
       "data": {"text": "Le café ouvre à 8 h. Crème brûlée le dimanche.\n"}},

      {"id": "oE", "parent": "s10001", "kind": "folder", "name": "日本語", "originalFileName": "日本語",
       "persistentUniqueId": "{8A3C1F20-000F-4E2B-9C41-5D0E7A6B1001}"},
      {"id": "oF", "parent": "oE", "name": "メモ.txt", "originalFileName": "メモ.txt",
       "dateModified": "2024-05-30T22:15:10", "dateCreated": "2024-05-30T22:15:10",
       "persistentUniqueId": "{8A3C1F20-0010-4E2B-9C41-5D0E7A6B1001}",
       "data": {"text": "東京駅で十時に待ち合わせ。\n"}}
    ]
  }]
})json";
}

}  // namespace sim::service
