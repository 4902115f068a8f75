#include "records/DataUpdate.h"

#include "records/FieldReader.h"

namespace quoravel {

platform::Result<std::shared_ptr<DataUpdate>> DataUpdate::fromJson(const nlohmann::json& json) {
    FieldReader in(json);
    auto key = in.requiredText("url");
    auto active = in.requiredBool("active");
    if (!in.ok())
        return in.failure();
    return std::make_shared<DataUpdate>(std::move(key), active);
}

nlohmann::json DataUpdate::jsonObject() const { return {{"url", key_}, {"active", active_}}; }

} // namespace quoravel
