#pragma once
// Sound card output: voice-driver calls, play buffer layout, detection.
#include <atomic>
#include <cstdint>

// Written by the voice driver at interrupt time, polled and reset by the player.
extern std::atomic<uint16_t> StatusWord;
extern uint16_t CardBasePort;          // 220h at start
extern std::atomic<uint16_t> CardIrq;  // 0 = no line answered

// Voice driver operations (each one call of the driver's entry point).
uint16_t VoiceSetBasePort(uint16_t port);                     // 1
uint16_t VoiceSetIrq(uint16_t irq);                           // 2
uint16_t VoiceInit();                                         // 3
uint16_t VoiceSpeaker(uint16_t on);                           // 4
uint16_t VoiceSetStatusAddress(std::atomic<uint16_t>* word);  // 5
uint16_t VoiceOutput(uint8_t* firstBlock);                    // 6
uint16_t VoiceStop();                                         // 8
uint16_t VoiceTerminate();                                    // 9
uint16_t VoicePause();                                        // 10
uint16_t VoiceContinue();                                     // 11

// Play buffer offsets the player uses.
constexpr uint16_t kFirstHalfStart = 0x000C;
constexpr uint16_t kFirstHalfEnd = 0x7FFF;  // one past the last sample
constexpr uint16_t kSecondHalfStart = 0x800B;
constexpr uint16_t kSecondHalfEnd = 0xFFF5;  // one past the last sample
constexpr uint32_t kPlayBufferSize = 65536;

uint8_t TimeConstant(uint16_t rate);
// Lays out the voice blocks, finds the card and its line, starts the driver
// paused. Ends the program with status 2 on failure.
void StartOutput(uint8_t* playBuffer);
// The rate change: the time constant of SamplingRate into both TC bytes.
void WriteTimeConstants(uint8_t* playBuffer);

// Card detection and the interrupt-line test.
uint8_t DetectCard();
uint16_t TestInterruptLine();

// Port-level access to the DSP and the FM chip at CardBasePort.
extern uint32_t FmShortDelay;  // wait counts of WriteFm; 0 (= 65536 passes) until calibrated
extern uint32_t FmLongDelay;
bool ReadDsp(uint8_t* byte);  // false after 512 polls without a byte
bool WriteDsp(uint8_t byte);  // false after 512 polls of a busy DSP
void WriteDspWait(uint8_t byte);
bool ResetDsp();
uint8_t ProbePort();  // 1 echo, 2 FM chip, 4 DSP
void WriteFm(uint8_t reg, uint8_t value);
bool WaitFmStatus(uint8_t expected);
void CalibrateDelays();

// Interrupt vectors and the timer, with interrupts held off meanwhile.
using Handler = void (*)();
Handler GetVector(uint8_t vector);
void SetVector(uint8_t vector, Handler handler);
void SetTimer0(uint16_t divisor);
