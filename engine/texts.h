#pragma once

// Texts the engine writes to the test log and shows at the window's status
// positions, shared by its parts.
namespace engine::texts {

inline constexpr const char* kSelfTestStart = "Запуск самотестирования";
inline constexpr const char* kDeviceTestStart = "Запуск проверки";
inline constexpr const char* kNoConsoleAnswer = "Тестер не ответил на запрос состояния";
inline constexpr const char* kReceiverNotReady = "Приёмник не готов более 2 с";
inline constexpr const char* kNoReceiverAnswer = "Тестер не ответил на запрос приёмника";
inline constexpr const char* kFramesLost = "Кадры приёмника потеряны: запрос опоздал";

inline constexpr const char* kBroken = "прервано";
inline constexpr const char* kUnitOn = "ALVIR-Н включен";
inline constexpr const char* kControlUnitOn = "Контрольный ALVIR-Н включен";
inline constexpr const char* kNoContact = "Нет контакта";
inline constexpr const char* kInterference = "Помеха";

}  // namespace engine::texts
