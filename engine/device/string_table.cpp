#include "engine/device/string_table.h"

#include <map>

namespace {

const std::map<unsigned, std::string>& table() {
    static const std::map<unsigned, std::string> strings = {
        {kStrOpenDriveAdmin, "打开驱动器 %s 错误。请确定您拥有管理员权限。"},
        {kStrPartitionUnknown, "分区类型无法识别"},
        {kStrUnrecoverable, "不可恢复"},
        {kStrPoor, "不良"},
        {kStrPossiblyGood, "可能较好"},
        {kStrDeletedFile, "已删除的文件"},
        {kStrDeletedFolder, "已删除的文件夹"},
        {kStrFolder, "文件夹"},
        {kStrUnknown, "未知"},
        {kStrExcellent, "极好"},
        {kStrCannotOpenDrive, "无法打开驱动器 %s"},
        {kStrPhysicalScanConfirm, "磁盘扫描可能要花很长时间才能完成。您是否真要继续？"},
    };
    return strings;
}

}  // namespace

const std::string& LoadString(unsigned id) {
    static const std::string empty;
    const auto found = table().find(id);
    return found != table().end() ? found->second : empty;
}

std::string FormatString(unsigned id, const std::string& argument) {
    std::string text = LoadString(id);
    const auto at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, argument);
    }
    return text;
}
