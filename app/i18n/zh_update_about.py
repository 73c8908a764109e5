"""Chinese texts of the about box, the update and error-report dialogs and the
backup notifications; fill_zh.py merges them into its table."""

ZH = {
    "Deduplicating, encrypted backups of your folders": "去重、加密的文件夹备份",
    "Every version can be browsed, searched and restored": "每个版本都可以浏览、查找和恢复",
    "Copies go to the LAN, a mailbox and a USB drive": "仓库在本机, 副本在局域网、邮箱和 U 盘上",
    "Update Stowbox": "更新 Stowbox", "Update": "更新", "Later": "下次再说",
    "Current version:": "当前版本:", "Latest version:": "最新版本:",
    "Stowbox error report": "Stowbox 错误报告",
    "Send the memory dump file:": "发送 MiniDump 文件:", "Sending >>>": "正在发送 >>>",
    "Backup finished": "备份完成", "%1 is backed up.": "%1 已备份。",
    "Backup failed": "备份失败", "The backup of %1 failed: %2 (%3)": "%1 的备份失败: %2 (%3)",
    "%1/s": "%1/秒", "%1 s left": "还剩 %1 秒", "%1 min left": "还剩 %1 分钟",
    "%1 h %2 min left": "还剩 %1 小时 %2 分钟", "Backing up %1: %2": "正在备份 %1: %2",
}

QOBJECT_CLASSES = {"UpdateDialog", "SendErrorDialog"}
