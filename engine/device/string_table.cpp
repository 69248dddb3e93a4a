#include "engine/device/string_table.h"

#include <map>

namespace {

const std::map<unsigned, std::string>& table() {
    static const std::map<unsigned, std::string> strings = {
        {kStrSameDriveWarning,
         "您选择的文件夹与要恢复的文件位于同一个驱动器上。将文件恢复到该驱动器可能会覆盖尚未恢复的数据。\n"
         "是否仍要恢复到该文件夹？"},
        {kStrChooseOtherFolder, "请选取一个不同的文件夹"},
        {kStrCreateFolderFailed, "创建目录失败"},
        {kStrMftRecordUnreadable, "读取该文件 MFT 记录错误"},
        {kStrFolderChooserFailed, "打开目录采集器对话失败"},
        {kStrInvalidFolder, "您选择了一个无效的目录"},
        {kStrOverwrite, "文件 %s 已经存在。是否替换它？"},
        {kStrWriteFailed, "写入数据时发生错误"},
        {kStrIntegrityFailed, "数据完整性检查失败。恢复的文件可能包含错误的数据"},
        {kStrClusterReadFailed, "读取簇 %d 时发生错误"},
        {kStrNoData, "无法恢复该文件，因为它已损坏或不包含数据"},
        {kStrChooseFolder, "请选择您想要放置恢复文件的文件夹"},
        {kStrRecoveringFiles, "正在反删除文件..."},
        {kStrRecoveringFile, "正在反删除“%s”.."},
        {kStrOpenDriveAdmin, "打开驱动器 %s 错误。请确定您拥有管理员权限。"},
        {kStrPartitionUnknown, "分区类型无法识别"},
        {kStrCannotOpenDevice, "无法打开设备"},
        {kStrUnrecoverable, "不可恢复"},
        {kStrPoor, "不良"},
        {kStrPossiblyGood, "可能较好"},
        {kStrDeletedFile, "已删除的文件"},
        {kStrDeletedFolder, "已删除的文件夹"},
        {kStrFolder, "文件夹"},
        {kStrUnknown, "未知"},
        {kStrExcellent, "极好"},
        {kStrCannotOpenDrive, "无法打开驱动器 %s"},
        {kStrInvalidPath, "路径无效"},
        {kStrInvalidDrive, "驱动器无效"},
        {kStrViewerCompressed, "该文件已被压缩。查看器将按其存储在磁盘上的原样显示原始的压缩数据。"},
        {kStrFileDamaged, "该文件已损坏"},
        {kStrShowingUnit, "数据查看器: 正在显示簇 %d"},
        {kStrPictureTooLarge, "无法预览大于 10 MB 的图片"},
        {kStrViewerNoData, "无法查看该文件，因为未找到数据"},
        {kStrFileEmpty, "该文件是空的"},
        {kStrFileReadFailed, "读取文件数据时错误"},
        {kStrPictureCompressed, "无法预览压缩图片"},
        {kStrSearching, "正在执行搜索"},
        {kStrScanningDrive, "正在查找已删除的文件。请耐心等候。"},
        {kStrAppTitle, "Zantro数据恢复工具"},
        {kStrCmdViewBinary, "查看文件内容\n查看文件内容"},
        {kStrCmdPreview, "预览选定的图片\n图片预览"},
        {kStrCmdRecover, "恢复选定的文件\n恢复选定的文件"},
        {kStrCmdSearch, "查找已删除的文件\n查找已删除的文件"},
        {kStrCmdExit, "退出应用程序；提示保存文档\n退出"},
        {kStrCmdToggleToolbar, "显示或隐藏工具栏\n显隐工具栏"},
        {kStrCmdToggleStatusBar, "显示或隐藏状态栏\n显隐状态栏"},
        {kStrCmdRefresh, "刷新当前驱动器上的文件"},
        {kStrCmdBack, "向后移动\n向后移动"},
        {kStrCmdForward, "向前移动\n向前移动"},
        {kStrCmdUp, "向上移动\n向上移动"},
        {kStrCmdGoToFolder, "转到包含文件夹"},
        {kStrCmdWizard, "激活向导\n向导"},
        {kStrCmdSettings, "更改程序设置\n更改设置"},
        {kStrCmdHelp, "列出帮助主题\n帮助主题"},
        {kStrCmdAbout, "显示程序信息，版本号和版权\n关于"},
        {kStrCmdProperties, "属性"},
        {kStrFilesFound, "找到 %d 个文件"},
        {kStrPhysicalScanConfirm, "磁盘扫描可能要花很长时间才能完成。您是否真要继续？"},
        {kStrDeviceAccessDenied, "无法读取设备 %s：没有读取权限，也未获得授权。请以管理员身份运行本程序。"},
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
    auto at = text.find("%s");
    if (at == std::string::npos) {
        at = text.find("%d");
    }
    if (at != std::string::npos) {
        text.replace(at, 2, argument);
    }
    return text;
}
