<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Nodewarden</name>
    <message>
        <source>菜单栏</source>
        <translation>Menu bar</translation>
    </message>
    <message>
        <source>要发送的数据</source>
        <translation>Data to send</translation>
    </message>
    <message>
        <source>HEX发送</source>
        <translation>Send as HEX</translation>
    </message>
    <message>
        <source>发送(&amp;T)</source>
        <translation>Send(&amp;T)</translation>
    </message>
    <message>
        <source>网络地址：</source>
        <translation>Network address:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>通信方式：</source>
        <translation>Connection:</translation>
    </message>
    <message>
        <source>串口号：</source>
        <translation>Serial port:</translation>
    </message>
    <message>
        <source>波特率：</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>数据校验停止位：</source>
        <translation>Data/parity/stop bits:</translation>
    </message>
    <message>
        <source>自动查询所有设备间隔(分)：</source>
        <translation>Query all devices every (min):</translation>
    </message>
    <message>
        <source>忽略%1条无效的状态报告</source>
        <translation>Ignored %1 invalid status report(s)</translation>
    </message>
    <message>
        <source>成功进入通信管理状态</source>
        <translation>Entered management mode</translation>
    </message>
    <message>
        <source>成功退出通信管理状态状态</source>
        <translation>Left management mode</translation>
    </message>
    <message>
        <source>退出命令状态失败</source>
        <translation>Failed to leave command mode</translation>
    </message>
    <message>
        <source>发送按MAC地址查询命令成功</source>
        <translation>Query by MAC address sent</translation>
    </message>
    <message>
        <source>发送按MAC地址查询命令失败</source>
        <translation>Failed to send the query by MAC address</translation>
    </message>
    <message>
        <source>发送数据成功</source>
        <translation>Data sent</translation>
    </message>
    <message>
        <source>发送数据失败</source>
        <translation>Failed to send the data</translation>
    </message>
    <message>
        <source>发送查询所有设备状态命令成功</source>
        <translation>Query of all devices sent</translation>
    </message>
    <message>
        <source>发送查询所有设备状态命令失败</source>
        <translation>Failed to send the query of all devices</translation>
    </message>
    <message>
        <source>发送按网络地址查询命令成功</source>
        <translation>Query by network address sent</translation>
    </message>
    <message>
        <source>发送按网络地址查询命令失败</source>
        <translation>Failed to send the query by network address</translation>
    </message>
    <message>
        <source>收到地址%1发来的数据:%2</source>
        <translation>Data received from address %1:%2</translation>
    </message>
    <message>
        <source>串口%1已断开，所有设备标记为离线，等待设备重新接入</source>
        <translation>Serial port %1 disconnected; all devices marked offline, waiting for the device to come back</translation>
    </message>
    <message>
        <source>串口%1已断开</source>
        <translation>Serial port %1 disconnected</translation>
    </message>
    <message>
        <source>串口%1已重新接入，但暂时无法打开，稍后重试</source>
        <translation>Serial port %1 is back but cannot be opened yet; retrying later</translation>
    </message>
    <message>
        <source>串口%1已恢复连接，重新查询所有设备</source>
        <translation>Serial port %1 reconnected; querying all devices again</translation>
    </message>
    <message>
        <source>%1已断开，等待重新接入</source>
        <translation>%1 disconnected, waiting for it to come back</translation>
    </message>
    <message>
        <source>%1已重新接入，正在连接协调器</source>
        <translation>%1 is back, connecting to the coordinator</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>信息加载失败，请检查目录下是否有Nodeward.mdb文件!</source>
        <translation>Failed to load the data. Check that Nodeward.mdb is in the folder!</translation>
    </message>
    <message>
        <source>串口打开失败!</source>
        <translation>Failed to open the serial port!</translation>
    </message>
    <message>
        <source>设备未连接好或设备已断电,请退出通信状态后重新加进入</source>
        <translation>The device is not connected or has no power. Leave management mode and enter it again.</translation>
    </message>
    <message>
        <source>请先退出通信管理状态!  </source>
        <translation>Leave management mode first!  </translation>
    </message>
    <message>
        <source>没有找到通信设置，请先在“通信设置”中保存参数!</source>
        <translation>No communication settings found. Save them in &quot;Communication Settings&quot; first!</translation>
    </message>
    <message>
        <source>串口号设置无效，请在“通信设置”中重新选择串口!</source>
        <translation>The serial port setting is invalid. Choose the port again in &quot;Communication Settings&quot;!</translation>
    </message>
    <message>
        <source>自动查询间隔不大于0分钟，不自动查询所有设备</source>
        <translation>Query interval is not above 0 minutes: devices are not queried automatically</translation>
    </message>
    <message>
        <source>找不到%1对应的串口设备</source>
        <translation>No serial device found for %1</translation>
    </message>
    <message>
        <source>打开%1 (%2) 失败</source>
        <translation>Failed to open %1 (%2)</translation>
    </message>
    <message>
        <source>。串口设备属于%1组: 请把用户%2加入该组 (sudo adduser %2 %1)，重新登录后再试</source>
        <translation>. The serial device belongs to group %1: add user %2 to it (sudo adduser %2 %1), log in again and retry</translation>
    </message>
    <message>
        <source>。当前用户%1没有读写该设备的权限，请联系系统管理员</source>
        <translation>. User %1 may not read and write the device; ask your system administrator</translation>
    </message>
    <message>
        <source>。串口正被其他程序使用</source>
        <translation>. The serial port is in use by another program</translation>
    </message>
    <message>
        <source>是(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>否(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>日志</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>启动服务</source>
        <translation>Start service</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止服务</source>
        <translation>Stop service</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>发送数据</source>
        <translation>Send Data</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>显示程序信息，版本号和版权</source>
        <translation>Show program information, version and copyright</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>显示或隐藏状态栏</source>
        <translation>Show or hide the status bar</translation>
    </message>
    <message>
        <source>显隐状态栏</source>
        <translation>Toggle status bar</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>进入通信管理状态</source>
        <translation>Enter management mode</translation>
    </message>
    <message>
        <source>退出通信管理状态</source>
        <translation>Leave management mode</translation>
    </message>
    <message>
        <source>清除日志</source>
        <translation>Clear log</translation>
    </message>
    <message>
        <source>添加设备</source>
        <translation>Add Device</translation>
    </message>
    <message>
        <source>修改选中设备</source>
        <translation>Edit selected device</translation>
    </message>
    <message>
        <source>删除选中设备</source>
        <translation>Delete selected device</translation>
    </message>
    <message>
        <source>分组管理</source>
        <translation>Group Manager</translation>
    </message>
    <message>
        <source>通信设置</source>
        <translation>Communication Settings</translation>
    </message>
    <message>
        <source>状态栏(&amp;S)</source>
        <translation>&amp;Status Bar</translation>
    </message>
    <message>
        <source>关于Nodewarden(&amp;A)...</source>
        <translation>&amp;About Nodewarden...</translation>
    </message>
    <message>
        <source>发送数据(&amp;S)</source>
        <translation>&amp;Send Data</translation>
    </message>
    <message>
        <source>按MAC地址查询网络状态(&amp;O)</source>
        <translation>Query status by MAC &amp;address</translation>
    </message>
    <message>
        <source>按网络地址查询网络状态(&amp;A)</source>
        <translation>Query status by &amp;network address</translation>
    </message>
    <message>
        <source>手动查询所有设备网络状态</source>
        <translation>Query all devices now</translation>
    </message>
    <message>
        <source> 系统 </source>
        <translation> System </translation>
    </message>
    <message>
        <source> 控制 </source>
        <translation> Control </translation>
    </message>
    <message>
        <source> 设备管理 </source>
        <translation> Devices </translation>
    </message>
    <message>
        <source> 分组管理 </source>
        <translation> Groups </translation>
    </message>
    <message>
        <source> 通信设置 </source>
        <translation> Settings </translation>
    </message>
    <message>
        <source> 查看 </source>
        <translation> View </translation>
    </message>
    <message>
        <source> 帮助 </source>
        <translation> Help </translation>
    </message>
    <message>
        <source>快捷菜单</source>
        <translation>Shortcut menu</translation>
    </message>
    <message>
        <source>找不到用户数据目录: 没有设置HOME</source>
        <translation>Cannot find the user data folder: HOME is not set</translation>
    </message>
    <message>
        <source>无法使用用户数据目录%1: %2</source>
        <translation>Cannot use the user data folder %1: %2</translation>
    </message>
    <message>
        <source>修改设备</source>
        <translation>Edit Device</translation>
    </message>
    <message>
        <source>设备所属分组：</source>
        <translation>Device group:</translation>
    </message>
    <message>
        <source>设备名称：</source>
        <translation>Device name:</translation>
    </message>
    <message>
        <source>设备MAC地址:(16位16进制)</source>
        <translation>Device MAC:(16 hex digits)</translation>
    </message>
    <message>
        <source>设备网络地址：(0-65535)</source>
        <translation>Network address:(0-65535)</translation>
    </message>
    <message>
        <source>注意</source>
        <translation>Attention</translation>
    </message>
    <message>
        <source>请先在分组管理中添加分组信息</source>
        <translation>Add a group in the Group Manager first</translation>
    </message>
    <message>
        <source>设备名称不能为空,请重新输入!</source>
        <translation>The device name cannot be empty. Please enter it again!</translation>
    </message>
    <message>
        <source>MAC地址长度错误,请重新输入!</source>
        <translation>The MAC address has the wrong length. Please enter it again!</translation>
    </message>
    <message>
        <source>MAC地址输入有误，请重新输入!</source>
        <translation>The MAC address is not valid. Please enter it again!</translation>
    </message>
    <message>
        <source>网络地址不能为空，请重新输入!</source>
        <translation>The network address cannot be empty. Please enter it again!</translation>
    </message>
    <message>
        <source>网络地址超出范围，请重新输入!</source>
        <translation>The network address is out of range. Please enter it again!</translation>
    </message>
    <message>
        <source>网络地址只能为0-65535之间的整数！ </source>
        <translation>The network address must be a whole number from 0 to 65535! </translation>
    </message>
    <message>
        <source>添加设备失败!</source>
        <translation>Failed to add the device!</translation>
    </message>
    <message>
        <source>添加设备成功!</source>
        <translation>Device added!</translation>
    </message>
    <message>
        <source>修改设备信息失败!</source>
        <translation>Failed to change the device!</translation>
    </message>
    <message>
        <source>修改设备信息成功!</source>
        <translation>Device changed!</translation>
    </message>
    <message>
        <source>请先选择要修改的设备!</source>
        <translation>Select the device to edit first!</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>协调器</source>
        <translation>Coordinator</translation>
    </message>
    <message>
        <source>路由</source>
        <translation>Router</translation>
    </message>
    <message>
        <source>终端设备</source>
        <translation>End device</translation>
    </message>
    <message>
        <source>设备名称</source>
        <translation>Device name</translation>
    </message>
    <message>
        <source>MAC地址</source>
        <translation>MAC address</translation>
    </message>
    <message>
        <source>网络地址</source>
        <translation>Network address</translation>
    </message>
    <message>
        <source>设备在线状态</source>
        <translation>Online state</translation>
    </message>
    <message>
        <source>节点类型</source>
        <translation>Node type</translation>
    </message>
    <message>
        <source>设备所在分组</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>在线</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>通道数据加载失败,请检查目录下是否有Info.mdb文件!</source>
        <translation>Failed to load the channel data. Check that Info.mdb is in the folder!</translation>
    </message>
    <message>
        <source>请先选择要删除的设备!</source>
        <translation>Select the device to delete first!</translation>
    </message>
    <message>
        <source>确认信息</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>是否删除选定的设备?</source>
        <translation>Delete the selected device?</translation>
    </message>
    <message>
        <source>删除设备失败! </source>
        <translation>Failed to delete the device! </translation>
    </message>
    <message>
        <source>删除设备成功! </source>
        <translation>Device deleted! </translation>
    </message>
    <message>
        <source>确定要退出吗？</source>
        <translation>Do you really want to exit?</translation>
    </message>
    <message>
        <source>添加分组</source>
        <translation>Add Group</translation>
    </message>
    <message>
        <source>退出管理</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>删除分组</source>
        <translation>Delete Group</translation>
    </message>
    <message>
        <source>  分组名   </source>
        <translation>  Group name   </translation>
    </message>
    <message>
        <source>请先检查当前目录下是否添加了数据库文件Info.mdb!</source>
        <translation>Check first that the database file Info.mdb is in the current folder!</translation>
    </message>
    <message>
        <source>添加分组到数据库失败!</source>
        <translation>Failed to add the group to the database!</translation>
    </message>
    <message>
        <source>添加分组到数据库成功!</source>
        <translation>Group added to the database!</translation>
    </message>
    <message>
        <source>请选择要删除的分组!</source>
        <translation>Select the group to delete!</translation>
    </message>
    <message>
        <source>删除分组将删除该分组内的所有设备信息，是否确认删除选?</source>
        <translation>Deleting the group deletes all devices in it. Delete it?</translation>
    </message>
    <message>
        <source>删除选定项失败! </source>
        <translation>Failed to delete the selected item! </translation>
    </message>
    <message>
        <source>删除DeviceInfo表中的该分组设备的信息失败</source>
        <translation>Failed to delete the group&apos;s devices from the DeviceInfo table</translation>
    </message>
    <message>
        <source>删除选定项成功! </source>
        <translation>Selected item deleted! </translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>分组名称：</source>
        <translation>Group name:</translation>
    </message>
    <message>
        <source>分组名称不能为空，请重新输入!</source>
        <translation>The group name cannot be empty. Please enter it again!</translation>
    </message>
    <message>
        <source>设备分组</source>
        <translation>Device groups</translation>
    </message>
    <message>
        <source>已报告</source>
        <translation>Reported</translation>
    </message>
    <message>
        <source>发送的数据长度过长</source>
        <translation>The data to send is too long</translation>
    </message>
    <message>
        <source>请输入要发送的数据</source>
        <translation>Enter the data to send</translation>
    </message>
    <message>
        <source>请输入标准的十六进制字符串</source>
        <translation>Enter a valid hexadecimal string</translation>
    </message>
    <message>
        <source>发送的数据含有无法用GBK编码的字符</source>
        <translation>The data holds characters that GBK cannot encode</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>没发现串口，请检查串口</source>
        <translation>No serial port found. Check the serial ports</translation>
    </message>
    <message>
        <source>请键入一个整数。</source>
        <translation>Enter a whole number.</translation>
    </message>
    <message>
        <source>“请填入一个在%1和%2之间的整数。”</source>
        <translation>&quot;Enter a whole number between %1 and %2.&quot;</translation>
    </message>
    <message>
        <source>保存参数到数据库失败</source>
        <translation>Failed to save the settings to the database</translation>
    </message>
    <message>
        <source>关于OrvaneNodewardenV1.0</source>
        <translation>About OrvaneNodewardenV1.0</translation>
    </message>
    <message>
        <source>ZigBee 无线网络管理控制台</source>
        <translation>ZigBee wireless network management console</translation>
    </message>
    <message>
        <source>状态栏</source>
        <translation>Status bar</translation>
    </message>
    <message>
        <source>设备列表</source>
        <translation>Device list</translation>
    </message>
    <message>
        <source>退出(&amp;Q)</source>
        <translation>Exit(&amp;Q)</translation>
    </message>
    <message>
        <source>消息总线收到发送请求，但未启用 commands，已忽略</source>
        <translation>Message bus: a send request arrived but commands are not enabled; ignored</translation>
    </message>
    <message>
        <source>应为 mqtt://主机:端口 或 mqtts://主机:端口</source>
        <translation>must be mqtt://host:port or mqtts://host:port</translation>
    </message>
    <message>
        <source>主机地址不完整</source>
        <translation>host address incomplete</translation>
    </message>
    <message>
        <source>主机地址之后只能是端口</source>
        <translation>only a port may follow the host address</translation>
    </message>
    <message>
        <source>端口为空</source>
        <translation>port is empty</translation>
    </message>
    <message>
        <source>主机地址无效</source>
        <translation>invalid host address</translation>
    </message>
    <message>
        <source>端口无效</source>
        <translation>invalid port</translation>
    </message>
    <message>
        <source>端口应在 1 到 65535 之间</source>
        <translation>port must be between 1 and 65535</translation>
    </message>
    <message>
        <source>消息总线设置有误: nodewarden.ini [mqtt] %1 %2，消息总线未启用</source>
        <translation>Message bus setting wrong: nodewarden.ini [mqtt] %1 %2; message bus not started</translation>
    </message>
    <message>
        <source>不是 键=值 的形式</source>
        <translation>is not of the form key=value</translation>
    </message>
    <message>
        <source>含有控制字符</source>
        <translation>contains control characters</translation>
    </message>
    <message>
        <source>应为 1 到 128 个字节</source>
        <translation>must be 1 to 128 bytes</translation>
    </message>
    <message>
        <source>应为 true 或 false</source>
        <translation>must be true or false</translation>
    </message>
    <message>
        <source>不是可识别的设置项</source>
        <translation>is not a known setting</translation>
    </message>
    <message>
        <source>只用于 mqtts://</source>
        <translation>is used with mqtts:// only</translation>
    </message>
    <message>
        <source>需要同时设置 username</source>
        <translation>needs username as well</translation>
    </message>
    <message>
        <source>无法读取文件 %1: %2</source>
        <translation>cannot read file %1: %2</translation>
    </message>
    <message>
        <source>不是普通文件: %1</source>
        <translation>not a regular file: %1</translation>
    </message>
    <message>
        <source>文件 %1 可被同组或其他用户读取，请设为仅本人可读 (chmod 600)</source>
        <translation>file %1 is readable by group or others; make it readable by its owner only (chmod 600)</translation>
    </message>
    <message>
        <source>无法读取文件 %1</source>
        <translation>cannot read file %1</translation>
    </message>
    <message>
        <source>消息总线已连接 %1</source>
        <translation>Message bus connected %1</translation>
    </message>
    <message>
        <source>消息总线连接失败(%1)，稍后重试</source>
        <translation>Message bus connection failed (%1), retrying later</translation>
    </message>
    <message>
        <source>不能为空</source>
        <translation>must not be empty</translation>
    </message>
    <message>
        <source>不能以 $ 开头</source>
        <translation>must not begin with $</translation>
    </message>
    <message>
        <source>不能含有通配符 + 或 #</source>
        <translation>must not contain the wildcards + or #</translation>
    </message>
    <message>
        <source>不能含有空字符</source>
        <translation>must not contain NUL characters</translation>
    </message>
    <message>
        <source>各级名称不能为空</source>
        <translation>no level may be empty</translation>
    </message>
    <message>
        <source>太长</source>
        <translation>too long</translation>
    </message>
    <message>
        <source>注册表写入失败(%1)，待写入%2条</source>
        <translation>Registry write failed (%1), %2 pending</translation>
    </message>
    <message>
        <source>注册表写入已恢复，已补写%1条</source>
        <translation>Registry writes recovered, %1 written</translation>
    </message>
    <message>
        <source>注册表拒绝写入(%1)，已放弃%2条</source>
        <translation>Registry refused writes (%1), %2 given up</translation>
    </message>
    <message>
        <source>有%1条设备更改未能写入注册表(%2)</source>
        <translation>%1 device changes could not be written to the registry (%2)</translation>
    </message>
    <message>
        <source>注册表写入失败</source>
        <translation>Registry write failed</translation>
    </message>
    <message>
        <source>网络概况</source>
        <translation>Network overview</translation>
    </message>
    <message>
        <source>24小时</source>
        <translation>24 hours</translation>
    </message>
    <message>
        <source>7天</source>
        <translation>7 days</translation>
    </message>
    <message>
        <source>30天</source>
        <translation>30 days</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>Everything kept</translation>
    </message>
    <message>
        <source>时间范围</source>
        <translation>Time range</translation>
    </message>
    <message>
        <source>时间范围(&amp;R):</source>
        <translation>Time &amp;range:</translation>
    </message>
    <message>
        <source>当前组</source>
        <translation>Current group</translation>
    </message>
    <message>
        <source>全部设备</source>
        <translation>All devices</translation>
    </message>
    <message>
        <source>设备范围</source>
        <translation>Devices shown</translation>
    </message>
    <message>
        <source>设备(&amp;D):</source>
        <translation>&amp;Devices:</translation>
    </message>
    <message>
        <source>设备总数</source>
        <translation>Devices listed</translation>
    </message>
    <message>
        <source>在线设备图</source>
        <translation>Online devices chart</translation>
    </message>
    <message>
        <source>设备可用率</source>
        <translation>Device availability</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>网络概况.csv</source>
        <translation>network-overview.csv</translation>
    </message>
    <message>
        <source>无法打开</source>
        <translation>cannot be opened</translation>
    </message>
    <message>
        <source>网络历史文件%1，不再记录历史: %2</source>
        <translation>Network history file %1, history no longer recorded: %2</translation>
    </message>
    <message>
        <source>写入失败</source>
        <translation>write failed</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>最后报告: </source>
        <translation>Last report: </translation>
    </message>
    <message>
        <source>7天可用率: </source>
        <translation>Availability over 7 days: </translation>
    </message>
    <message>
        <source>所属组</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>最后报告</source>
        <translation>Last report</translation>
    </message>
    <message>
        <source>可用率</source>
        <translation>Availability</translation>
    </message>
    <message>
        <source>掉线次数</source>
        <translation>Drops</translation>
    </message>
    <message>
        <source>显示网络的历史：在线设备数、可用率和掉线次数</source>
        <translation>Show the network&apos;s history: devices online, availability and drops</translation>
    </message>
    <message>
        <source>Home Assistant 自动发现(discovery)</source>
        <translation>Home Assistant discovery (discovery)</translation>
    </message>
    <message>
        <source>接受发送数据请求(commands)</source>
        <translation>Accept send data requests (commands)</translation>
    </message>
    <message>
        <source>服务器(url)：</source>
        <translation>Server (url):</translation>
    </message>
    <message>
        <source>基础主题(base_topic)：</source>
        <translation>Base topic (base_topic):</translation>
    </message>
    <message>
        <source>客户端标识(client_id)：</source>
        <translation>Client id (client_id):</translation>
    </message>
    <message>
        <source>用户名(username)：</source>
        <translation>User name (username):</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>CA证书文件(ca_file)：</source>
        <translation>CA certificate file (ca_file):</translation>
    </message>
    <message>
        <source>已保存，留空则不变</source>
        <translation>saved; leave empty to keep it</translation>
    </message>
    <message>
        <source>消息总线设置有误: %1 %2</source>
        <translation>Message bus setting wrong: %1 %2</translation>
    </message>
    <message>
        <source>不能含有换行符</source>
        <translation>must not contain line breaks</translation>
    </message>
    <message>
        <source>无法写入密码文件 %1: %2</source>
        <translation>cannot write password file %1: %2</translation>
    </message>
    <message>
        <source>无法写入文件 %1: %2</source>
        <translation>cannot write file %1: %2</translation>
    </message>
    <message>
        <source>消息总线设置</source>
        <translation>Message bus settings</translation>
    </message>
    <message>
        <source>注册表暂时无法读取(%1)，设备列表稍后重读</source>
        <translation>Registry cannot be read for now (%1), the device list will be read again shortly</translation>
    </message>
    <message>
        <source>注册表已可读取，设备列表已重读</source>
        <translation>Registry readable again, device list read again</translation>
    </message>
    <message>
        <source>网络历史不可用: 历史文件无法打开或读取，原因见日志。</source>
        <translation>Network history unavailable: the history file could not be opened or read; the log pane says why.</translation>
    </message>
    <message>
        <source>nodewarden.ini [history] %1: 不是可识别的设置项，已忽略</source>
        <translation>nodewarden.ini [history] %1: not a known setting, ignored</translation>
    </message>
    <message>
        <source>nodewarden.ini [history] %1 = &quot;%2&quot; 不是 1 到 36500 之间的整数，使用 %3</source>
        <translation>nodewarden.ini [history] %1 = &quot;%2&quot; is not a whole number from 1 to 36500, using %3</translation>
    </message>
    <message>
        <source>读取失败</source>
        <translation>read failed</translation>
    </message>
    <message>
        <source>磁盘已满</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>没有写入权限</source>
        <translation>no permission to write</translation>
    </message>
    <message>
        <source>文件系统只读</source>
        <translation>the file system is read-only</translation>
    </message>
    <message>
        <source>这是一个文件夹</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>文件夹不存在</source>
        <translation>the folder does not exist</translation>
    </message>
    <message>
        <source>注册表没有指定串口，不打开任何串口。请用 nodewarden-gateway --data %1 --set-port COM3 设置串口，然后重新加载(SIGHUP)或重新启动</source>
        <translation>The registry names no serial port, so none is opened. Set one with nodewarden-gateway --data %1 --set-port COM3, then reload (SIGHUP) or restart</translation>
    </message>
    <message>
        <source>等待设置串口</source>
        <translation>Waiting for a serial port to be set</translation>
    </message>
    <message>
        <source>消息总线已连接</source>
        <translation>message bus connected</translation>
    </message>
    <message>
        <source>消息总线未连接</source>
        <translation>message bus not connected</translation>
    </message>
    <message>
        <source>未进入通信管理状态</source>
        <translation>not in communication management</translation>
    </message>
    <message>
        <source>正在进入通信管理状态</source>
        <translation>entering communication management</translation>
    </message>
    <message>
        <source>通信管理状态</source>
        <translation>communication management</translation>
    </message>
    <message>
        <source>串口已断开</source>
        <translation>serial port lost</translation>
    </message>
    <message>
        <source>正在重新连接</source>
        <translation>reconnecting</translation>
    </message>
    <message>
        <source>注册表不能写入(%1)，设备的更改将不会保存</source>
        <translation>The registry cannot be written (%1): device changes will not be saved</translation>
    </message>
    <message>
        <source>消息总线忽略主题%1上保留的请求：请求只从实时消息中接受</source>
        <translation>Message bus: ignored the retained request on topic %1: requests are only taken from live messages</translation>
    </message>
    <message>
        <source>未启用 commands，不接受发送请求</source>
        <translation>commands is not enabled; send requests are not accepted</translation>
    </message>
    <message>
        <source>未处于通信管理状态</source>
        <translation>Not in the communication management state</translation>
    </message>
    <message>
        <source>请求不是有效的JSON对象</source>
        <translation>The request is not a valid JSON object</translation>
    </message>
    <message>
        <source>请求超过%1字节</source>
        <translation>The request is larger than %1 bytes</translation>
    </message>
    <message>
        <source>请求缺少 netaddr</source>
        <translation>The request has no netaddr</translation>
    </message>
    <message>
        <source>netaddr 应为0到65535的整数，或含有十进制或0x十六进制整数的文本</source>
        <translation>netaddr must be an integer from 0 to 65535, or a text holding a decimal or 0x hexadecimal integer</translation>
    </message>
    <message>
        <source>请求应含有 text 或 hex 之一</source>
        <translation>The request must hold exactly one of text or hex</translation>
    </message>
    <message>
        <source>%1 应为文本</source>
        <translation>%1 must be a text</translation>
    </message>
    <message>
        <source>transaction 应为文本或数字</source>
        <translation>transaction must be a text or a number</translation>
    </message>
    <message>
        <source>请求中的 %1 出现了不止一次</source>
        <translation>%1 appears more than once in the request</translation>
    </message>
    <message>
        <source>等待发送的请求已满，请稍后再试</source>
        <translation>Too many requests are waiting to be sent; try again later</translation>
    </message>
    <message>
        <source>协调器回答ERROR</source>
        <translation>The coordinator answered ERROR</translation>
    </message>
    <message>
        <source>协调器在2秒内没有回答</source>
        <translation>The coordinator did not answer within 2 seconds</translation>
    </message>
    <message>
        <source>消息总线请求发送数据:%1</source>
        <translation>Message bus request to send data: %1</translation>
    </message>
    <message>
        <source>消息总线未连接，已丢弃 %1 条消息</source>
        <translation>Message bus not connected, %1 messages dropped</translation>
    </message>
    <message>
        <source>不是有效的 UTF-8 文字</source>
        <translation>is not valid UTF-8 text</translation>
    </message>
    <message>
        <source>cert_file 与 key_file 须同时设置</source>
        <translation>cert_file and key_file must be set together</translation>
    </message>
    <message>
        <source>最后上报</source>
        <translation>Last seen</translation>
    </message>
    <message>
        <source>链路状态</source>
        <translation>Link state</translation>
    </message>
    <message>
        <source>登记设备数</source>
        <translation>Devices listed</translation>
    </message>
    <message>
        <source>在线设备数</source>
        <translation>Devices online</translation>
    </message>
    <message>
        <source>消息总线不接受主题 %1 的消息(%2)，已丢弃</source>
        <translation>Message bus refused a message on topic %1 (%2), dropped</translation>
    </message>
    <message>
        <source>自动：nodewarden-主机名-程序-文件夹</source>
        <translation>automatic: nodewarden-host-program-folder</translation>
    </message>
    <message>
        <source>站点名称(site_name)：</source>
        <translation>Site name (site_name):</translation>
    </message>
    <message>
        <source>显示经消息总线关注的所有站点及其设备</source>
        <translation>Show every site followed through the message bus, with its devices</translation>
    </message>
    <message>
        <source>站点总览</source>
        <translation>Sites</translation>
    </message>
    <message>
        <source>设置站点总览所用的消息服务器和主题</source>
        <translation>Set the broker and topics the Sites window follows</translation>
    </message>
    <message>
        <source>站点设置</source>
        <translation>Sites settings</translation>
    </message>
    <message>
        <source>站点告警</source>
        <translation>Site alert</translation>
    </message>
    <message>
        <source>站点恢复</source>
        <translation>Site recovered</translation>
    </message>
    <message>
        <source>站点总览未启用：请在“通信设置 → 站点设置”中填写消息服务器</source>
        <translation>Sites is off: enter a broker under “Communication settings → Sites settings”</translation>
    </message>
    <message>
        <source>站点主题(topics)：</source>
        <translation>Site topics (topics):</translation>
    </message>
    <message>
        <source>客户端证书(cert_file)：</source>
        <translation>Client certificate (cert_file):</translation>
    </message>
    <message>
        <source>客户端私钥(key_file)：</source>
        <translation>Client key (key_file):</translation>
    </message>
    <message>
        <source>发现前缀(discovery_prefix)：</source>
        <translation>Discovery prefix (discovery_prefix):</translation>
    </message>
    <message>
        <source>%1秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1分钟</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>%1小时%2分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1天%2小时</source>
        <translation>%1 d %2 h</translation>
    </message>
    <message>
        <source>站点</source>
        <translation>Site</translation>
    </message>
    <message>
        <source>基础主题</source>
        <translation>Base topic</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>设备数</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>在线设备</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>上次巡检结束</source>
        <translation>Last sweep ended</translation>
    </message>
    <message>
        <source>持续时间</source>
        <translation>For</translation>
    </message>
    <message>
        <source>所属分组</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>设备类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>网络状态</source>
        <translation>Network state</translation>
    </message>
    <message>
        <source>站点设备 - %1</source>
        <translation>Site devices - %1</translation>
    </message>
    <message>
        <source>站点设备</source>
        <translation>Site devices</translation>
    </message>
    <message>
        <source>站点在线 %1/%2，设备在线 %3/%4</source>
        <translation>Sites online %1/%2, devices online %3/%4</translation>
    </message>
    <message>
        <source>站点设置有误: nodewarden.ini [sites] %1 %2，站点总览未启用</source>
        <translation>Sites settings are wrong: nodewarden.ini [sites] %1 %2; Sites is off</translation>
    </message>
    <message>
        <source>不能含有 #，请用 + 代表一级</source>
        <translation>must not contain #; use + for one level</translation>
    </message>
    <message>
        <source>+ 只能单独作为一级</source>
        <translation>+ must stand alone as a level</translation>
    </message>
    <message>
        <source>主题过滤器太多</source>
        <translation>too many topic filters</translation>
    </message>
    <message>
        <source>站点设置有误: %1 %2</source>
        <translation>Sites settings are wrong: %1 %2</translation>
    </message>
    <message>
        <source>站点 %1 离线</source>
        <translation>Site %1 is offline</translation>
    </message>
    <message>
        <source>站点 %1 恢复在线</source>
        <translation>Site %1 is back online</translation>
    </message>
    <message>
        <source>站点 %1 与协调器的连接中断</source>
        <translation>Site %1 lost its coordinator</translation>
    </message>
    <message>
        <source>站点 %1 与协调器的连接已恢复</source>
        <translation>Site %1 has its coordinator back</translation>
    </message>
    <message>
        <source>站点 %1 在线设备从 %2 台降到 %3 台</source>
        <translation>Site %1: devices online fell from %2 to %3</translation>
    </message>
    <message>
        <source>站点 %1 在线设备回升到 %2 台</source>
        <translation>Site %1: devices online back up to %2</translation>
    </message>
    <message>
        <source>站点已发送</source>
        <translation>Sent by the site</translation>
    </message>
    <message>
        <source>站点拒绝了请求(%1)</source>
        <translation>The site refused the request (%1)</translation>
    </message>
    <message>
        <source>路由器</source>
        <translation>Router</translation>
    </message>
    <message>
        <source>通信管理中</source>
        <translation>Managing</translation>
    </message>
    <message>
        <source>连接中断</source>
        <translation>Lost</translation>
    </message>
    <message>
        <source>正在重连</source>
        <translation>Reconnecting</translation>
    </message>
    <message>
        <source>正在进入</source>
        <translation>Entering</translation>
    </message>
    <message>
        <source>未管理</source>
        <translation>Not managing</translation>
    </message>
    <message>
        <source>站点的应答</source>
        <translation>The site&apos;s answer</translation>
    </message>
    <message>
        <source>已发出，等待站点应答…</source>
        <translation>Sent, waiting for the site&apos;s answer…</translation>
    </message>
    <message>
        <source>按名称、MAC或地址筛选</source>
        <translation>Filter by name, MAC or address</translation>
    </message>
    <message>
        <source>筛选(&amp;F):</source>
        <translation>&amp;Filter:</translation>
    </message>
    <message>
        <source>此站点不接受发送数据请求</source>
        <translation>This site takes no send requests</translation>
    </message>
    <message>
        <source>站点合计</source>
        <translation>Site totals</translation>
    </message>
    <message>
        <source>按站点或主题筛选</source>
        <translation>Filter by site or topic</translation>
    </message>
    <message>
        <source>查看设备(&amp;O)</source>
        <translation>&amp;Open devices</translation>
    </message>
    <message>
        <source>(消息总线未连接)</source>
        <translation>(message bus not connected)</translation>
    </message>
    <message>
        <source>站点总览：%1</source>
        <translation>Sites: %1</translation>
    </message>
    <message>
        <source>符号链接指向自身</source>
        <translation>the symbolic link points to itself</translation>
    </message>
    <message>
        <source>符号链接指向的文件不存在</source>
        <translation>the file the symbolic link points to does not exist</translation>
    </message>
    <message>
        <source>transaction 已用于另一个请求，请为新的请求换一个 transaction</source>
        <translation>The transaction was already used for another request; give a new request a new transaction</translation>
    </message>
    <message>
        <source>%1 条站点告警，%2 条恢复</source>
        <translation>%1 site alerts, %2 returns</translation>
    </message>
    <message>
        <source>…另有 %1 条，见日志</source>
        <translation>…and %1 more, see the log</translation>
    </message>
    <message>
        <source>站点总览：连接后的消息过多，部分被丢弃；各站点已不在的主题暂不清除</source>
        <translation>Sites: too many messages after connecting, some were dropped; topics the sites no longer hold are kept for now</translation>
    </message>
    <message>
        <source>站点总览：超出上限，过去一分钟内未收下 %1 个站点、%2 台设备，丢弃了 %3 条消息</source>
        <translation>Sites: over the limits, %1 sites and %2 devices refused and %3 messages dropped in the last minute</translation>
    </message>
    <message>
        <source>应为 0 到 3600 的秒数</source>
        <translation>must be a number of seconds from 0 to 3600</translation>
    </message>
    <message>
        <source>与站点消息服务器的连接中断：各站点的状态未知</source>
        <translation>Lost the connection to the sites&apos; broker: every site&apos;s state is unknown</translation>
    </message>
    <message>
        <source>与站点消息服务器的连接已恢复</source>
        <translation>The connection to the sites&apos; broker is back</translation>
    </message>
    <message>
        <source>站点总览：发往 %1 的标记消息没有收回（请检查消息服务器是否允许本连接发布和订阅它）；各站点已不在的主题不会清除</source>
        <translation>Sites: the marker sent to %1 did not come back (check that the broker lets this connection publish and subscribe to it); topics the sites no longer hold will not be removed</translation>
    </message>
    <message>
        <source>自动：&lt;发现前缀&gt;/status</source>
        <translation>automatic: &lt;discovery prefix&gt;/status</translation>
    </message>
    <message>
        <source>状态主题(status_topic)：</source>
        <translation>Status topic (status_topic):</translation>
    </message>
    <message>
        <source>消息总线设置有误，继续使用当前的连接</source>
        <translation>The message bus settings are not sound; the connection in use is kept</translation>
    </message>
    <message>
        <source>请求已过期限，未发送</source>
        <translation>The request&apos;s time limit had passed: not sent</translation>
    </message>
    <message>
        <source>deadline 应为ISO 8601时间文本，如 2026-12-14T19:55:39.123Z</source>
        <translation>deadline must be an ISO 8601 time text, such as 2026-12-14T19:55:39.123Z</translation>
    </message>
    <message>
        <source>ttl_ms 应为1到86400000的整数</source>
        <translation>ttl_ms must be an integer from 1 to 86400000</translation>
    </message>
    <message>
        <source>正在等待上一个请求的结果</source>
        <translation>Waiting for the outcome of the last request</translation>
    </message>
    <message>
        <source>消息总线未连接，未发送</source>
        <translation>The message bus is not connected: not sent</translation>
    </message>
    <message>
        <source>消息总线未连接，不能发送</source>
        <translation>The message bus is not connected: nothing can be sent</translation>
    </message>
    <message>
        <source>站点状态未知，不能发送：与消息服务器的连接中断</source>
        <translation>The site&apos;s state is unknown (the connection to the message server is down): nothing can be sent</translation>
    </message>
    <message>
        <source>站点离线，不能发送</source>
        <translation>The site is offline: nothing can be sent</translation>
    </message>
    <message>
        <source>排队中：第 %1 位，最长约 %2 秒</source>
        <translation>Queued: place %1, at most about %2 s</translation>
    </message>
    <message>
        <source>迟到的应答：%1</source>
        <translation>Late answer: %1</translation>
    </message>
    <message>
        <source>站点已离线：结果未知</source>
        <translation>The site went offline: outcome unknown</translation>
    </message>
    <message>
        <source>没有应答：结果未知</source>
        <translation>No answer: outcome unknown</translation>
    </message>
    <message>
        <source>失联</source>
        <translation>No contact</translation>
    </message>
    <message>
        <source>站点 %1 失联</source>
        <translation>Site %1: no contact</translation>
    </message>
    <message>
        <source>站点 %1 恢复联系</source>
        <translation>Site %1 is in contact again</translation>
    </message>
    <message>
        <source>站点 %1 的基础主题上有两个程序在发布（启动于 %2 和 %3）：只跟随较新的一个，请停掉另一个或改用别的基础主题</source>
        <translation>Two programs publish on the base topic of site %1 (started %2 and %3): only the newer one is followed; stop the other or give it another base topic</translation>
    </message>
    <message>
        <source>消息总线：另一个程序也在基础主题%1上发布（%2）；它运行期间本程序不清除不是自己写的主题</source>
        <translation>Message bus: another program also publishes on base topic %1 (%2); while it runs, this program clears no topic it did not write</translation>
    </message>
    <message>
        <source>主机 %1，客户端 %2</source>
        <translation>host %1, client %2</translation>
    </message>
    <message>
        <source>%1 启动</source>
        <translation>started %1</translation>
    </message>
    <message>
        <source>消息总线保留了基础主题%1下 %2 个可能不是本程序写的主题：另一个程序正在该主题上发布</source>
        <translation>Message bus kept %2 topics under base topic %1 that this program may not have written: another program is publishing there</translation>
    </message>
    <message>
        <source>应为 %1 到 %2 之间的秒数</source>
        <translation>must be %1 to %2 seconds</translation>
    </message>
    <message>
        <source>无法使用数据目录%1: %2</source>
        <translation>Cannot use the data folder %1: %2</translation>
    </message>
    <message>
        <source>站点失联，不能发送</source>
        <translation>No contact with the site: nothing can be sent</translation>
    </message>
    <message>
        <source>站点 %1 迟到的应答：%2</source>
        <translation>Late answer from site %1: %2</translation>
    </message>
    <message>
        <source>心跳周期，秒(alive_period)：</source>
        <translation>Heartbeat period, seconds (alive_period):</translation>
    </message>
    <message>
        <source>站点状态未知，不能发送：正在与消息服务器核对</source>
        <translation>The site&apos;s state is unknown (still being checked with the message server): nothing can be sent</translation>
    </message>
</context>
</TS>
