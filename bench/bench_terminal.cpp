// The terminal's output path: a flood of shell output (coloured listing
// lines, decoded from UTF-8 chunk by chunk as the model does) through the
// stream filter and libvterm, and the decode of a 16 MiB OSC 52 clipboard
// write (the whole path, and the decode alone).
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QStringDecoder>

#include "models/kelvoran_terminal.h"

namespace {

QByteArray floodOutput(qsizetype bytes) {
  QByteArray out;
  out.reserve(bytes + 256);
  for (int i = 0; out.size() < bytes; ++i)
    out += "drwxr-xr-x  2 user staff  4096 Dec 27 10:00 \x1b[1;34mfolder-" + QByteArray::number(i) +
           "\x1b[0m  r\xc3\xa9sum\xc3\xa9.txt\r\n";
  return out;
}

void BM_OutputFlood(benchmark::State& state) {
  const QByteArray output = floodOutput(10 * 1000 * 1000);
  constexpr qsizetype kChunk = 4096;  // what one data event carries
  for (auto _ : state) {
    ui::KelvoranTerminal terminal;
    int64_t damage = 0;
    terminal.onDamage = [&] { ++damage; };
    QStringDecoder utf8(QStringDecoder::Utf8);
    for (qsizetype at = 0; at < output.size(); at += kChunk) terminal.write(utf8.decode(output.mid(at, kChunk)));
    benchmark::DoNotOptimize(terminal.lineText(0));
    state.counters["damage_calls"] = static_cast<double>(damage);
  }
  state.SetBytesProcessed(state.iterations() * output.size());
}
BENCHMARK(BM_OutputFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Osc52Decode16MiB(benchmark::State& state) {
  const QByteArray payload = QByteArray(16 * 1024 * 1024, 'x').toBase64();
  const QString sequence = "\x1b]52;c;" + QString::fromLatin1(payload) + "\x07";
  for (auto _ : state) {
    qsizetype written = 0;
    ui::KelvoranTerminal terminal([] { return ui::TerminalClipboardWritePermission::allowed; });
    terminal.clipboardWriter = [&](const QString& text) {
      written = text.size();
      return true;
    };
    terminal.write(sequence);
    if (written != 16 * 1024 * 1024) state.SkipWithError("the payload did not arrive whole");
  }
}
BENCHMARK(BM_Osc52Decode16MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// The decode alone: Base64 to bytes, bytes to text, with the size checks.
void BM_Osc52PayloadDecode16MiB(benchmark::State& state) {
  const QByteArray payload = QByteArray(16 * 1024 * 1024, 'x').toBase64();
  ui::KelvoranTerminal terminal;
  for (auto _ : state) {
    auto text = terminal.decodeClipboardBytes(std::string_view(payload.constData(), static_cast<size_t>(payload.size())));
    if (!text || text->size() != 16 * 1024 * 1024) state.SkipWithError("the payload did not decode whole");
  }
}
BENCHMARK(BM_Osc52PayloadDecode16MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
