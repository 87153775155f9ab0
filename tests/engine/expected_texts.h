#pragma once

#include <string>

#include "engine/tester.h"

// What the window must receive from a run, written out here rather than taken
// from the engine, so that a wrong text or colour shows.
namespace enginetest::expected {

// Colours as the window receives them (0x00BBGGRR).
constexpr engine::TColor kBlue = 0xFF0000;
constexpr engine::TColor kRed = 0x0000FF;
constexpr engine::TColor kGreen = 0x008000;
constexpr engine::TColor kSwitching = 0xC08000;
constexpr engine::TColor kBlack = 0x000000;

inline const std::string kQuietZone =
    "В зоне тестера работающий ALVIR-Н. Выключить все работающие ALVIR-Н";
inline const std::string kSwitchOnSystem = "Вставьте ALVIR-Н в узел крепления и включите его.";
inline const std::string kSwitchOnStandAlone =
    "Вставьте ALVIR-Н в узел крепления.\n\r"
    "Для ALVIR-Н с кнопкой включения - включите ALVIR-Н.\n\r"
    "Для ALVIR-Н без кнопки включения - ожидайте автоматического включения,\n\r"
    "тумблер на узле крепления должен быть в среднем положении.";
inline const std::string kSwitchingOn = "Включение\n\rALVIR-Н";
inline const std::string kSwitchingOff = "Выключение\n\rALVIR-Н";
inline const std::string kClosingSystem =
    "Проверка закончена.\n\rВыключите ALVIR-Н и выньте его из узла крепления.";
inline const std::string kClosingStandAlone =
    "Проверка закончена.\n\r"
    "Для ALVIR-Н с кнопкой включения - выключите ALVIR-Н.\n\r"
    "Для ALVIR-Н без кнопки включения - ждите 15-20 сек. для автоматического выключения "
    "ALVIR-Н.";
inline const std::string kUnitOn = "ALVIR-Н включен";
inline const std::string kControlUnitOn = "Контрольный ALVIR-Н включен";
inline const std::string kBroken = "прервано";
inline const std::string kSelfTestFailed =
    "ЛУКАР неисправен. Нажмите F10 для повторного самотестирования";

}  // namespace enginetest::expected
