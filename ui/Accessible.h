// What assistive technology (a screen reader) learns about the program's own
// widgets, beyond what Qt tells of its stock ones.
#pragma once

class QLabel;

namespace warolin {

/// Makes the program's widgets known to Qt's accessibility: a list box of the
/// control lists is a list whose rows are its entries, with their texts and
/// its selection (a table of one column), and a number named by
/// NameNumberBy is told with its caption. Once per application; later calls
/// change nothing.
void InstallAccessibility();

/// Lets `number` be told as "<caption's text>: <number>", e.g.
/// "Dateien kopiert: 3", whatever number it shows then. Call it before the
/// window is shown.
void NameNumberBy(QLabel* number, const QLabel* caption);

} // namespace warolin
