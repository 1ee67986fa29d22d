// Handlers of the single-file commands.
#include "controller/UploaderNat.h"

void UploaderNat::onAddFile(Json::Value&) {}
void UploaderNat::onCheckFile(Json::Value&) {}
void UploaderNat::onPostFile(Json::Value&) {}
void UploaderNat::onStopFile(Json::Value&) {}
void UploaderNat::onStopQueue(Json::Value&) {}
void UploaderNat::onDelFile(Json::Value&) {}
