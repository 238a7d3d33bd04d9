#pragma once
// Every fixed text of the BLE device link, written once. The page, the debug panel's filters and
// the counters' firmware match several of these byte for byte, so they are never rephrased in
// place: change them here or not at all.
//
// Templates mark each value with "{}"; `texts::fill_text` (the common one, common/text.h) puts the
// values in, in order. Numbers that are shown in hexadecimal are formatted by the caller (see
// adv_record.cpp) before they are filled in.

#include <cstdint>
#include <string>
#include <string_view>

#include "ble/central/texts.h"
#include "common/text.h"

namespace collector::ble::texts {

using collector::fill_text;

// ---- Advertisement record and its debug texts --------------------------------------------------

// "类型=0x{:02X} 固件=0x{:02X} 日期={} 当天圈数={}": the two hexadecimal fields arrive formatted.
inline constexpr std::string_view kAdvRecord = "类型=0x{} 固件=0x{} 日期={} 当天圈数={}";
inline constexpr std::string_view kAdvIncrement = " 广播增量={}";
inline constexpr std::string_view kAdvNoIncrement = " 广播增量=—";

// The company id arrives as four upper-case hexadecimal digits.
inline constexpr std::string_view kMfgPelmora = "Pelmora CID 0x{} | {}";
inline constexpr std::string_view kMfgPelmoraTooShort = "Pelmora CID 0x{} | 载荷过短 ({} bytes)";
inline constexpr std::string_view kMfgOther = "mfg CID 0x{} ({} bytes, 非 Pelmora)";

inline constexpr std::string_view kUuidLabelEllipsis = "…";
inline constexpr std::string_view kServiceDataDetail = "svc {} … {} bytes";
inline constexpr std::string_view kServicesDetail = "{} service(s): {}";
inline constexpr std::string_view kServicesLabelSeparator = ", ";

// A counter's advertised local name begins with this; a display name needs at least its length.
inline constexpr std::string_view kCounterNamePrefix = "PelmoraCounter";

// ---- Events to the page -----------------------------------------------------------------------

inline constexpr std::string_view kEventDevice = "pelmora-device";
inline constexpr std::string_view kEventInitReady = "device-init-ready";
inline constexpr std::string_view kEventNameUpdated = "device-name-updated";
inline constexpr std::string_view kEventFlashLedStarted = "flash-led-started";
inline constexpr std::string_view kEventDebugLog = "ble-debug-log";

// ---- Debug trace: tags, the id of lines without a device, details -----------------------------

inline constexpr std::string_view kTraceNoDevice = "—";

inline constexpr std::string_view kTagScanStart = "scan_start";
inline constexpr std::string_view kTagScanStop = "scan_stop";
inline constexpr std::string_view kTagAdapterState = "adapter_state";
inline constexpr std::string_view kTagDiscovered = "discovered";
inline constexpr std::string_view kTagUpdated = "updated";
inline constexpr std::string_view kTagConnected = "connected";
inline constexpr std::string_view kTagDisconnected = "disconnected";
inline constexpr std::string_view kTagMfgData = "mfg_data";
inline constexpr std::string_view kTagServiceData = "service_data";
inline constexpr std::string_view kTagServicesAdv = "services_adv";
inline constexpr std::string_view kTagScanInfo = "scan_info";
inline constexpr std::string_view kTagScanError = "scan_error";
inline constexpr std::string_view kTagAdapterInfo = "adapter_info";
inline constexpr std::string_view kTagScanStopReq = "scan_stop_req";
inline constexpr std::string_view kTagInitTiming = "init_timing";

inline constexpr std::string_view kScanStarted =
    "已开始扫描 BLE。PelmoraCounter* 且含 0x07D7 厂商广播的设备将填入右侧列表。";
inline constexpr std::string_view kScanLoopEnded = "后台扫描循环结束。";
inline constexpr std::string_view kScanResumed = "适配器已重新上电，已按原条件重新开始扫描。";
inline constexpr std::string_view kScanResumeFailed = "适配器重新上电后重新开始扫描失败：{}";
// The scan lost its adapter without a stop (the Bluetooth service restarted, the adapter was
// unplugged): the collection keeps running, and the scan comes back by itself.
inline constexpr std::string_view kScanInterrupted =
    "扫描已中断：{}。采集仍在进行，蓝牙服务和适配器恢复后将按原条件自动重新开始扫描。";
inline constexpr std::string_view kInterruptServiceGone = "蓝牙服务不可用（{}）";
inline constexpr std::string_view kInterruptAdapterGone = "蓝牙适配器已移除";
inline constexpr std::string_view kInterruptEventsEnded = "适配器事件流意外结束";
inline constexpr std::string_view kScanResumedAfterInterruption = "蓝牙服务和适配器已恢复，已按原条件重新开始扫描。";
inline constexpr std::string_view kScanReopenFailed = "恢复扫描失败：{}。继续等待蓝牙服务和适配器。";
inline constexpr std::string_view kScanAlreadyRunning = "扫描已在进行中。";
inline constexpr std::string_view kScanStopRequested = "停止扫描标记已发送。";
inline constexpr std::string_view kAdapterListFailed = "枚举适配器失败：{}";
inline constexpr std::string_view kNoAdapterFound = "未发现可用的蓝牙适配器。";
inline constexpr std::string_view kAdapterInfoUnknown = "?";

inline constexpr std::string_view kInitDoneWithName = "设备 {} 初始化完成，耗时 {} ms（含 resolve + GATT 对时/取名称）";
inline constexpr std::string_view kInitDoneNoName = "{} init {}ms (no name)";

// ---- File-log lines ----------------------------------------------------------------------------

inline constexpr std::string_view kLogScanStarted = "BLE scan started";
inline constexpr std::string_view kLogScanStopRequested = "BLE scan stop requested";

// ---- Adapter probe and command refusals --------------------------------------------------------

inline constexpr std::string_view kProbeCannotList = "无法枚举蓝牙适配器，请检查驱动是否正常。";
inline constexpr std::string_view kProbeNoAdapter =
    "未检测到蓝牙适配器。请确认电脑内置或外接了蓝牙硬件，并已在系统设置中开启蓝牙。";
inline constexpr std::string_view kProbeCannotScan = "蓝牙已检测到但无法启动扫描，请在系统设置中确认蓝牙已开启。";

inline constexpr std::string_view kDeviceIdEmpty = "设备 ID 不能为空";
inline constexpr std::string_view kAdapterMissingQuery =
    "尚未初始化蓝牙适配器。请先点击「开始采集」（保持运行），等设备出现在列表后再操作。";
inline constexpr std::string_view kAdapterMissingSync =
    "尚未初始化蓝牙适配器。请先点击「开始采集」（保持运行），等设备出现在列表后再点「同步时间」。";
inline constexpr std::string_view kAdapterMissingFlash =
    "尚未初始化蓝牙适配器。请先点击「开始采集」（保持运行），等设备出现在列表后再点「闪灯」。";
inline constexpr std::string_view kAdapterMissingRename =
    "尚未初始化蓝牙适配器。请先点击「开始采集」（保持运行），等设备出现在列表后再修改名称。";
inline constexpr std::string_view kPeripheralListFailed = "枚举 BLE 外围设备列表失败：{}";

inline constexpr std::string_view kDeviceNotReady = "设备尚未就绪，请确认设备仍在列表中且「开始采集」已开启。";
inline constexpr std::string_view kDeviceSyncing = "设备正在同步（同步日期与获取名称），请稍候再操作。";

inline constexpr std::string_view kSyncTimeDone = "校准时间成功（保持连接）";
inline constexpr std::string_view kFlashLedDone = "闪灯完成：{}";

// ---- Connecting, discovery, characteristics, subscription, writes -----------------------------

inline constexpr std::string_view kPeripheralNotFound =
    "在适配器缓存中找不到该设备。请确认「开始采集」已开启且本机已扫描到设备出现在列表。";
inline constexpr std::string_view kConnectionStateFailed = "检查连接状态失败：{}";
inline constexpr std::string_view kConnectFailed = "连接设备失败（请靠近设备并保持广播）：{}";
inline constexpr std::string_view kReconnectFailed = "重连设备失败：{}";
inline constexpr std::string_view kDiscoverFailed = "GATT discover_services 失败：{}";
inline constexpr std::string_view kDiscoverRetryFailed = "GATT discover_services 重试失败：{}";
inline constexpr std::string_view kWriteCharMissing = "未找到写特征 {}";
inline constexpr std::string_view kNotifyCharMissing = "未找到通知特征 {}";
inline constexpr std::string_view kSubscribeFailed = "订阅通知失败：{}";
inline constexpr std::string_view kNotifyStreamFailed = "获取通知流失败：{}";
inline constexpr std::string_view kWriteFailed = "写入命令失败：{}";


inline constexpr std::string_view kOpSync = "pelmora_ble_sync";
inline constexpr std::string_view kOpInitSyncDate = "pelmora_ble_init_sync_date";
inline constexpr std::string_view kOpGetName = "pelmora_ble_get_name";
inline constexpr std::string_view kOpSetName = "pelmora_ble_set_name";
inline constexpr std::string_view kOpFlashLed = "pelmora_ble_flash_led";

inline constexpr std::string_view kReplyStreamEnded = "收到空应答流";
// The page recognises a time-out by its first words ("等待设备应答超时"): keep them.
inline constexpr std::string_view kReplyTimeout =
    "等待设备应答超时：{} 秒内未收到 {}。\n命令已写入，请检查设备是否在 FFE4 上上报字符串。\n蓝牙连接仍会保持。";

inline constexpr int kDeviceNameMaxChars = 12;
inline constexpr std::string_view kNameEmpty = "设备名称不能为空";
inline constexpr std::string_view kNameHasSlash = "设备名称不能包含 /";
inline constexpr std::string_view kNameTooLong = "设备名称最多 {} 个字符";

}  // namespace collector::ble::texts
