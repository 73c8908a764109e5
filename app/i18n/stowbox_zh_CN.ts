<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="zh_CN">
<context>
    <name>AgentBusy</name>
    <message>
        <location filename="../agent_busy.cc" line="9" />
        <source>another program</source>
        <translation>另一个程序</translation>
    </message>
    <message>
        <location filename="../agent_busy.cc" line="10" />
        <source>process %1 (%2)</source>
        <translation>进程 %1 (%2)</translation>
    </message>
    <message>
        <location filename="../agent_busy.cc" line="13" />
        <source>Backups of this installation are already run by %1. Stop it before starting Stowbox; stowbox-cli commands keep working beside it.</source>
        <translation>本机的备份已经由 %1 运行。请先停止它再启动 Stowbox; stowbox-cli 的命令可以同时使用。</translation>
    </message>
</context>
<context>
    <name>BackupDialog</name>
    <message>
        <location filename="../backup_dialog.cc" line="56" />
        <source>No path to back up was chosen</source>
        <translation>没有选择要备份的路径</translation>
    </message>
    <message>
        <location filename="../backup_dialog.cc" line="61" />
        <source>The repository cannot back itself up</source>
        <translation>不能备份仓库自己</translation>
    </message>
    <message>
        <location filename="../backup_dialog.cc" line="65" />
        <source>An absolute path is required</source>
        <translation>必须提供绝对路径</translation>
    </message>
    <message>
        <location filename="../backup_dialog.cc" line="69" />
        <source>The path of a backup source cannot contain a backslash</source>
        <translation>要备份的路径中不能包含反斜杠</translation>
    </message>
    <message>
        <location filename="../backup_dialog.cc" line="74" />
        <source>Path error: %1</source>
        <translation>路径错误: %1</translation>
    </message>
</context>
<context>
    <name>app::CommandBar</name>
    <message>
        <location filename="../command_bar.cc" line="20" />
        <source>Style</source>
        <translation>样式</translation>
    </message>
    <message>
        <location filename="../command_bar.cc" line="33" />
        <source>Backup</source>
        <translation>备份</translation>
    </message>
    <message>
        <location filename="../command_bar.cc" line="36" />
        <source>Repository</source>
        <translation>仓库</translation>
    </message>
    <message>
        <location filename="../command_bar.cc" line="37" />
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <location filename="../command_bar.cc" line="39" />
        <source>Common</source>
        <translation>常用</translation>
    </message>
</context>
<context>
    <name>Commands</name>
    <message>
        <location filename="../commands.cc" line="30" />
        <source>New</source>
        <translation>新建</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="32" />
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="33" />
        <source>Back up now</source>
        <translation>立即备份</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="35" />
        <source>Back up with a note</source>
        <translation>添加说明并备份</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="37" />
        <source>Restore now</source>
        <translation>立即恢复</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="39" />
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="42" />
        <source>Browser</source>
        <translation>浏览器</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="43" />
        <source>Find files</source>
        <translation>查找文件</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="45" />
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="47" />
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="49" />
        <source>Show main window</source>
        <translation>显示主窗口</translation>
    </message>
    <message>
        <location filename="../commands.cc" line="51" />
        <source>Start with the desktop</source>
        <translation>开机自动启动</translation>
    </message>
</context>
<context>
    <name>HandOff</name>
    <message>
        <location filename="../hand_off.cc" line="14" />
        <source>%1: stopped, nothing recorded</source>
        <translation>%1: 已停止, 没有记录备份</translation>
    </message>
    <message>
        <location filename="../hand_off.cc" line="19" />
        <source>backing up %1 failed: %2</source>
        <translation>备份 %1 失败: %2</translation>
    </message>
    <message>
        <location filename="../hand_off.cc" line="22" />
        <source>%1: stored; left out or stored with a warning: %2</source>
        <translation>%1: 已保存; 略过或带警告保存的项: %2</translation>
    </message>
    <message>
        <location filename="../hand_off.cc" line="33" />
        <source>%1: nothing restored (no version chosen)</source>
        <translation>%1: 未恢复任何内容 (没有选择版本)</translation>
    </message>
    <message>
        <location filename="../hand_off.cc" line="37" />
        <source>%1: stopped; what was restored so far stays in place</source>
        <translation>%1: 已停止; 已恢复的内容保留在原处</translation>
    </message>
    <message>
        <location filename="../hand_off.cc" line="44" />
        <source>restoring %1 failed: %2</source>
        <translation>恢复 %1 失败: %2</translation>
    </message>
    <message>
        <location filename="../hand_off.cc" line="51" />
        <source>usage: stowbox [--backup PATH [--note [TEXT]]] [--recover PATH]</source>
        <translation>用法: stowbox [--backup 路径 [--note [说明]]] [--recover 路径]</translation>
    </message>
</context>
<context>
    <name>Layout</name>
    <message>
        <location filename="../layout_texts.cc" line="18" />
        <source>New backup</source>
        <translation>新建备份</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="19" />
        <source>Folder or file to back up:</source>
        <translation>要备份的目录或文件夹：</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="20" />
        <source>How often to back it up:</source>
        <translation>备份时间间隔：</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="21" />
        <source>Every day</source>
        <translation>每天</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="22" />
        <source>Every hour</source>
        <translation>每小时</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="23" />
        <source>Every minute</source>
        <translation>每分钟</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="24" />
        <source>By hand</source>
        <translation>手动</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="25" />
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="26" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="27" />
        <source>Browse...</source>
        <translation>选择...</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="28" />
        <source>Backup note</source>
        <translation>备份说明</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="30" />
        <source>You can add a note to this backup:</source>
        <translation>可以为本次备份添加一个说明:</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="31" />
        <source>Start the backup</source>
        <translation>开始备份</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="32" />
        <source>Choose the version to restore</source>
        <translation>选择要恢复的版本</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="33" />
        <source>Restore into this folder:</source>
        <translation>恢复到此文件夹中：</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="34" />
        <source>Start the restore</source>
        <translation>开始恢复</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="35" />
        <source>Find files</source>
        <translation>查找文件</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="36" />
        <source>File name to look for:</source>
        <translation>输入要查找的文件名:</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="37" />
        <source>Find</source>
        <translation>查找</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="38" />
        <source>Path</source>
        <translation>路径</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="39" />
        <source>Backup time</source>
        <translation>修改日期</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="40" />
        <source>About Stowbox</source>
        <translation>关于 Stowbox</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="42" />
        <source>Deduplicating, encrypted backups of your folders</source>
        <translation>去重、加密的文件夹备份</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="44" />
        <source>Every version can be browsed, searched and restored</source>
        <translation>每个版本都可以浏览、查找和恢复</translation>
    </message>
    <message>
        <location filename="../layout_texts.cc" line="46" />
        <source>Copies go to the LAN, a mailbox and a USB drive</source>
        <translation>仓库在本机, 副本在局域网、邮箱和 U 盘上</translation>
    </message>
</context>
<context>
    <name>LockNotices</name>
    <message>
        <location filename="../lock_notices.cc" line="23" />
        <source>%1 cannot be written: reading it without the repository lock</source>
        <translation>%1 无法写入: 不加仓库锁读取</translation>
    </message>
</context>
<context>
    <name>Looks</name>
    <message>
        <location filename="../app_look.cc" line="87" />
        <source>Office 2007 (blue)(&amp;B)</source>
        <translation>Office 2007 (蓝色样式)(&amp;B)</translation>
    </message>
    <message>
        <location filename="../app_look.cc" line="89" />
        <source>Office 2007 (black)(&amp;L)</source>
        <translation>Office 2007 (黑色样式)(&amp;L)</translation>
    </message>
    <message>
        <location filename="../app_look.cc" line="91" />
        <source>Office 2007 (silver)(&amp;S)</source>
        <translation>Office 2007 (银色样式)(&amp;S)</translation>
    </message>
    <message>
        <location filename="../app_look.cc" line="93" />
        <source>Office 2007 (aqua)(&amp;A)</source>
        <translation>Office 2007 (水绿色样式)(&amp;A)</translation>
    </message>
    <message>
        <location filename="../app_look.cc" line="95" />
        <source>Windows 7(&amp;W)</source>
        <translation>Windows 7(&amp;W)</translation>
    </message>
</context>
<context>
    <name>app::MainFrame</name>
    <message>
        <location filename="../main_frame.cc" line="28" />
        <source>Ready</source>
        <translation>就绪</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="90" />
        <source>The autostart entry could not be changed</source>
        <translation>无法更改开机自动启动</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="106" />
        <source>Delete the backup task of %1?
Its stored backups stay in the repository.</source>
        <translation>删除 %1 的备份任务吗?
已保存的备份仍留在仓库中。</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="108" />
        <source>Delete these %1 backup tasks?
Their stored backups stay in the repository.</source>
        <translation>删除这 %1 个备份任务吗?
已保存的备份仍留在仓库中。</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="173" />
        <source>This desktop has no system tray: the window was minimised instead</source>
        <translation>桌面没有系统托盘: 窗口已最小化</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="205" />
        <source>The repository cannot back itself up</source>
        <translation>不能备份仓库自己</translation>
    </message>
    <message>
        <location filename="../main_frame.cc" line="237" />
        <source>Exiting the application</source>
        <translation>正在退出应用</translation>
    </message>
</context>
<context>
    <name>app::ProgressDialog</name>
    <message>
        <location filename="../progress_dialog.cc" line="80" />
        <source>Elapsed:</source>
        <translation>已用时间:</translation>
    </message>
    <message>
        <location filename="../progress_dialog.cc" line="82" />
        <source>Time left:</source>
        <translation>剩余时间:</translation>
    </message>
    <message>
        <location filename="../progress_dialog.cc" line="84" />
        <source>Files:</source>
        <translation>文件总数:</translation>
    </message>
    <message>
        <location filename="../progress_dialog.cc" line="86" />
        <source>Size:</source>
        <translation>文件总大小:</translation>
    </message>
    <message>
        <location filename="../progress_dialog.cc" line="88" />
        <source>Speed:</source>
        <translation>速度:</translation>
    </message>
    <message>
        <location filename="../progress_dialog.cc" line="99" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../progress_dialog.cc" line="168" />
        <source>Sorry, the task failed!</source>
        <translation>非常抱歉, 任务发生错误!</translation>
    </message>
    <message>
        <location filename="../progress_dialog.cc" line="170" />
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <location filename="../progress_dialog.cc" line="177" />
        <source>Do you want to stop the task?</source>
        <translation>确定要停止任务?</translation>
    </message>
    <message>
        <location filename="../progress_dialog.cc" line="177" />
        <source>Stop the task</source>
        <translation>停止任务</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <location filename="../repository_start.cc" line="32" />
        <source>Saving the settings</source>
        <translation>保存设置</translation>
    </message>
</context>
<context>
    <name>RecoverDialog</name>
    <message>
        <location filename="../recover_dialog.cc" line="75" />
        <source>No version to restore was chosen</source>
        <translation>没有选择要恢复的文件</translation>
    </message>
    <message>
        <location filename="../recover_dialog.cc" line="79" />
        <source>No folder to restore to was chosen</source>
        <translation>没有选择要恢复到的目标文件夹</translation>
    </message>
</context>
<context>
    <name>app::RepoBrowser</name>
    <message>
        <location filename="../repo_browser.cc" line="54" />
        <source>Repository browser</source>
        <translation>仓库浏览器</translation>
    </message>
    <message>
        <location filename="../repo_browser.cc" line="72" />
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <location filename="../repo_browser.cc" line="72" />
        <source>Modified</source>
        <translation>修改时间</translation>
    </message>
    <message>
        <location filename="../repo_browser.cc" line="72" />
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <location filename="../repo_browser.cc" line="215" />
        <source>My backups</source>
        <translation>我的备份</translation>
    </message>
    <message>
        <location filename="../repo_browser.cc" line="215" />
        <source>Backups of %1</source>
        <translation>%1 的备份</translation>
    </message>
    <message>
        <location filename="../repo_browser.cc" line="323" />
        <source>Restore</source>
        <translation>恢复</translation>
    </message>
</context>
<context>
    <name>RepoChecks</name>
    <message>
        <location filename="../repo_checks.cc" line="46" />
        <source>No repository folder was chosen</source>
        <translation>没有选择仓库文件夹</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="49" />
        <source>An absolute path is required</source>
        <translation>必须提供绝对路径</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="53" />
        <source>The path %1 already exists, but it is not a folder!</source>
        <translation>路径 %1 已经存在, 但它不是一个文件夹!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="63" />
        <source>Creating the folder %1 failed!</source>
        <translation>文件夹 %1 创建失败!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="72" />
        <source>Please enter the mailbox address!</source>
        <translation>请输入邮箱地址!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="75" />
        <source>The mailbox address is malformed!</source>
        <translation>邮箱地址格式错误!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="78" />
        <source>Mailboxes of %1 are not supported yet!</source>
        <translation>目前不支持 %1 的邮箱!</translation>
    </message>
    <message>
        <location filename="../repo_checks.cc" line="81" />
        <source>Please enter the mailbox password!</source>
        <translation>请输入邮箱密码!</translation>
    </message>
</context>
<context>
    <name>app::RepoNewDialog</name>
    <message>
        <location filename="../repo_new_dialog.cc" line="23" />
        <source>Also keep the backups in my mailbox</source>
        <translation>同时把备份保存到我的邮箱</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="26" />
        <source>New repository</source>
        <translation>新建仓库</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="41" />
        <source>Mailbox:</source>
        <translation>邮箱:</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="42" />
        <source>Password:</source>
        <translation>密码:</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="45" />
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="46" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="52" />
        <source>Use another repository</source>
        <translation>使用另一个仓库</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="54" />
        <source>The current repository is not moved: its backups stay in %1.
Stowbox uses the folder chosen here from its next start; an empty or new folder becomes a new repository.</source>
        <translation>当前仓库不会被移动: 其中的备份仍保存在 %1。
Stowbox 下次启动时使用这里选择的文件夹; 空的或新的文件夹将成为新仓库。</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="63" />
        <source>Choose the local folder the backups are kept in</source>
        <translation>选择备份的本地保存路径</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="73" />
        <source>Choose a folder</source>
        <translation>选择一个文件夹</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="95" />
        <source>An unknown error occurred; the repository was not created</source>
        <translation>发生未知错误, 仓库创建失败</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="97" />
        <source>Creating the repository - %1</source>
        <translation>正在创建仓库 - %1</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="114" />
        <source>The mailbox is stored, but keeping backups in a mailbox is not yet available in this version.</source>
        <translation>邮箱已保存, 但此版本还不能把备份保存到邮箱。</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="124" />
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <location filename="../repo_new_dialog.cc" line="125" />
        <source>Without a repository the program cannot run.
Do you really want to quit?</source>
        <translation>没有仓库, 软件将不能运行
确定退出吗?</translation>
    </message>
</context>
<context>
    <name>app::RepoSetupDialog</name>
    <message>
        <location filename="../repo_setup_dialog.cc" line="30" />
        <source>Change...</source>
        <translation>更改...</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="33" />
        <source>Repository settings</source>
        <translation>仓库设置</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="46" />
        <source>Location</source>
        <translation>位置</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="53" />
        <source>Expiry</source>
        <translation>过期</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="56" />
        <source>Delete backups older than</source>
        <translation>自动删除超过</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="58" />
        <source>months</source>
        <translation>个月的备份</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="62" />
        <source>Every month</source>
        <translation>每月</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="62" />
        <source>Every week</source>
        <translation>每周</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="62" />
        <source>Every day</source>
        <translation>每天</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="63" />
        <source>Garbage collection</source>
        <translation>垃圾清理</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="80" />
        <source>Only the organisation's administering installation (machine 0) sets the expiry and the collection; this installation is machine %1 and follows it.</source>
        <translation>只有组织的管理安装 (机器 0) 能设置过期和垃圾回收; 本安装是机器 %1, 遵循它的设置。</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="88" />
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="89" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="104" />
        <source>%1 (from the next start)</source>
        <translation>%1 (下次启动起使用)</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="128" />
        <source>Saving the clean settings</source>
        <translation>保存清理设置</translation>
    </message>
    <message>
        <location filename="../repo_setup_dialog.cc" line="138" />
        <source>Saving the repository setting</source>
        <translation>保存仓库设置</translation>
    </message>
</context>
<context>
    <name>RunNotices</name>
    <message>
        <location filename="../run_notices.cc" line="16" />
        <source>%1 s left</source>
        <translation>还剩 %1 秒</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="18" />
        <source>%1 min left</source>
        <translation>还剩 %1 分钟</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="19" />
        <source>%1 h %2 min left</source>
        <translation>还剩 %1 小时 %2 分钟</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="34" />
        <source>Backup finished</source>
        <translation>备份完成</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="35" />
        <source>%1 is backed up.</source>
        <translation>%1 已备份。</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="39" />
        <source>Backup failed</source>
        <translation>备份失败</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="40" />
        <source>The backup of %1 failed: %2 (%3)</source>
        <translation>%1 的备份失败: %2 (%3)</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="48" />
        <source>%1/s</source>
        <translation>%1/秒</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="104" />
        <source>Backing up %1</source>
        <translation>正在备份 %1</translation>
    </message>
    <message>
        <location filename="../run_notices.cc" line="105" />
        <source>Backing up %1: %2</source>
        <translation>正在备份 %1: %2</translation>
    </message>
</context>
<context>
    <name>SearchFileDialog</name>
    <message>
        <location filename="../search_file_dialog.cc" line="66" />
        <source>Note</source>
        <translation>提示</translation>
    </message>
    <message>
        <location filename="../search_file_dialog.cc" line="143" />
        <source>Restore</source>
        <translation>恢复</translation>
    </message>
</context>
<context>
    <name>app::SelectPathDialog</name>
    <message>
        <location filename="../select_path_dialog.cc" line="15" />
        <source>Choose a path</source>
        <translation>请选择路径</translation>
    </message>
    <message>
        <location filename="../select_path_dialog.cc" line="17" />
        <source>Browse...</source>
        <translation>选择...</translation>
    </message>
    <message>
        <location filename="../select_path_dialog.cc" line="23" />
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <location filename="../select_path_dialog.cc" line="24" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../select_path_dialog.cc" line="49" />
        <source>Choose the folder to restore it into:</source>
        <translation>选择恢复到的文件夹:</translation>
    </message>
</context>
<context>
    <name>app::SendErrorDialog</name>
    <message>
        <location filename="../send_error_dialog.cc" line="19" />
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <location filename="../send_error_dialog.cc" line="20" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../send_error_dialog.cc" line="21" />
        <source>Stowbox error report</source>
        <translation>Stowbox 错误报告</translation>
    </message>
    <message>
        <location filename="../send_error_dialog.cc" line="45" />
        <source>Send the memory dump file:</source>
        <translation>发送 MiniDump 文件:</translation>
    </message>
    <message>
        <location filename="../send_error_dialog.cc" line="58" />
        <source>Sending &gt;&gt;&gt;</source>
        <translation>正在发送 &gt;&gt;&gt;</translation>
    </message>
</context>
<context>
    <name>ShellDialogs</name>
    <message>
        <location filename="../shell_dialogs.cc" line="85" />
        <source>Backing up - %1</source>
        <translation>正在备份 - %1</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="131" />
        <location filename="../shell_dialogs.cc" line="145" />
        <source>Restoring - %1</source>
        <translation>正在恢复 - %1</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="39" />
        <source>Restored</source>
        <translation>恢复完成</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="40" />
        <source>%1 was restored to %2.</source>
        <translation>%1 已恢复到 %2。</translation>
    </message>
    <message>
        <location filename="../shell_dialogs.cc" line="44" />
        <source>Open the folder</source>
        <translation>打开文件夹</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <location filename="../single_instance.cc" line="64" />
        <source>stowbox: the running Stowbox program ended before it answered; the outcome is unknown (see its window)</source>
        <translation>stowbox: 正在运行的 Stowbox 程序在回答之前已结束; 结果未知 (请查看它的窗口)</translation>
    </message>
</context>
<context>
    <name>TaskList</name>
    <message>
        <location filename="../task_list_view.cc" line="25" />
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="26" />
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="27" />
        <source>Interval</source>
        <translation>间隔</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="28" />
        <source>Last backup</source>
        <translation>上次备份时间</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="29" />
        <source>Next backup</source>
        <translation>下次备份时间</translation>
    </message>
    <message>
        <location filename="../task_list_view.cc" line="30" />
        <source>Information</source>
        <translation>信息</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="14" />
        <source>Stopped</source>
        <translation>停止</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="16" />
        <source>Waiting</source>
        <translation>等待</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="19" />
        <source>Backing up</source>
        <translation>备份中</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="21" />
        <source>Stopping</source>
        <translation>停止中</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="28" />
        <source>Manual</source>
        <translation>手动</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="31" />
        <source>Every minute</source>
        <translation>每分钟</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="33" />
        <source>Every hour</source>
        <translation>每小时</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="35" />
        <source>Every day</source>
        <translation>每天</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="37" />
        <source>Every week</source>
        <translation>每周</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="39" />
        <source>Every month</source>
        <translation>每月</translation>
    </message>
    <message>
        <location filename="../task_texts.cc" line="41" />
        <source>Every %1 seconds</source>
        <translation>每 %1 秒</translation>
    </message>
</context>
<context>
    <name>app::UpdateDialog</name>
    <message>
        <location filename="../update_dialog.cc" line="18" />
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <location filename="../update_dialog.cc" line="19" />
        <source>Later</source>
        <translation>下次再说</translation>
    </message>
    <message>
        <location filename="../update_dialog.cc" line="20" />
        <source>Update Stowbox</source>
        <translation>更新 Stowbox</translation>
    </message>
    <message>
        <location filename="../update_dialog.cc" line="23" />
        <source>Current version:</source>
        <translation>当前版本:</translation>
    </message>
    <message>
        <location filename="../update_dialog.cc" line="24" />
        <source>Latest version:</source>
        <translation>最新版本:</translation>
    </message>
</context>
</TS>