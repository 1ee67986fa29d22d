/*
 * Builds a job's messages in layers: a base object with "name" and "id", then the members of the
 * particular event, and for folders further members on top of the file version. Two folder events
 * are instead written directly as text and end in a newline. Nothing is kept between calls, so
 * each result belongs to its caller.
 */
#include "component/Uploader/EngineEvents.h"

#include "Biz/JsonWriter.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderForm.h"

Json::Value EngineEvents::event(const char* name, const std::string& id) {
  Json::Value event(Json::objectValue);
  event["name"] = name;
  event["id"] = id;
  return event;
}

Json::Value EngineEvents::md5Process(const std::string& id, int32_t percent) {
  Json::Value message = event("md5_process", id);
  // The sign is added here: 42 becomes "42%".
  message["percent"] = std::to_string(percent) + "%";
  return message;
}

Json::Value EngineEvents::md5Complete(const std::string& id, const std::string& checksum) {
  Json::Value message = event("md5_complete", id);
  message["md5"] = checksum;
  return message;
}

Json::Value EngineEvents::md5Error(const std::string& id, int32_t code) {
  Json::Value message = event("md5_error", id);
  message["value"] = std::to_string(code);
  return message;
}

Json::Value EngineEvents::postProcess(const std::string& id, const std::string& percent, const std::string& time,
                                      int64_t lenSvr, const std::string& lenPost, const std::string& speed) {
  Json::Value message = event("post_process", id);
  message["percent"] = percent;
  message["time"] = time;
  // The cast picks Json::Value's 64-bit constructor explicitly; a plain int64_t can be ambiguous
  // among the integer overloads on some platforms.
  message["lenSvr"] = Json::Int64(lenSvr);
  message["lenPost"] = lenPost;
  message["speed"] = speed;
  return message;
}

Json::Value EngineEvents::postComplete(const std::string& id) { return event("post_complete", id); }

Json::Value EngineEvents::postError(const std::string& id, int32_t code) {
  Json::Value message = event("post_error", id);
  message["value"] = code;
  return message;
}

Json::Value EngineEvents::postStoped(const std::string& id) { return event("post_stoped", id); }

std::string EngineEvents::scanCompleteText(FolderData& folder) {
  std::string text;
  FolderForm::append(folder, text, "scan_complete");
  text += '\n';
  return text;
}

std::string EngineEvents::md5FolderCompleteText(FolderData& folder) {
  // The braces opened here are closed by the last append, giving
  // {"data":<form>,"id":"d1","name":"md5_complete"} for a folder "d1". The id goes through
  // appendJsonString() because, unlike the fixed name, it needs quoting.
  std::string text = "{\"data\":";
  FolderForm::append(folder, text);
  text += ",\"id\":";
  appendJsonString(text, folder.id);
  text += ",\"name\":\"md5_complete\"}\n";
  return text;
}

Json::Value EngineEvents::folderPostProcess(const std::string& id, const std::string& percent, const std::string& time,
                                            int64_t lenSvr, const std::string& lenPost, const std::string& speed,
                                            int32_t fileIndex, int32_t fileCount) {
  Json::Value message = postProcess(id, percent, time, lenSvr, lenPost, speed);
  message["fileIndex"] = fileIndex;
  message["fileCount"] = fileCount;
  return message;
}

Json::Value EngineEvents::folderPostComplete(const std::string& id, int32_t completes, int32_t fileCount) {
  Json::Value message = postComplete(id);
  message["completes"] = completes;
  message["fileCount"] = fileCount;
  return message;
}

Json::Value EngineEvents::folderMd5Error(const std::string& id) { return event("md5_error", id); }

Json::Value EngineEvents::folderMd5Process(const std::string& id, const std::string& percent) {
  Json::Value message = event("md5_process", id);
  // Taken as it stands, unlike in md5Process(): a caller that passes "12.50" without the sign
  // sends it without one.
  message["percent"] = percent;
  return message;
}

Json::Value EngineEvents::folderFileError(const std::string& folderId, int32_t code, FileData* file) {
  Json::Value message(Json::objectValue);
  // The file's form goes in first so that the event's own members win over equal names in it: a
  // file "a7" in folder "d1" is reported with "id" "d1". Without a file the message still has its
  // name, value and id.
  if (file != nullptr) file->toJson(message);
  message["name"] = "post_error";
  message["value"] = code;
  // The folder's id over the file's own.
  message["id"] = folderId;
  return message;
}
