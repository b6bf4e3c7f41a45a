#pragma once
// The day's events: commemorative dates, Mother's and Father's Day and the saints of the day,
// from dados/datas/datas.txt and dados/datas/santos.txt.
#include "store/tq30_data.h"

#include <QByteArray>
#include <QList>

// The two lists, one Windows-1252 line per item in file order; loaded by the main window at
// its creation, read-only afterwards.
extern QList<QByteArray> SantosList;
extern QList<QByteArray> DatasList;

// Empties both lists, then loads santos.txt and datas.txt from ProgramPath + "dados/datas/".
// A file that can't be opened gives the error box "Cannot open file <path>."; when santos.txt
// fails, datas.txt is not read either.
void LoadDayEvents();
void ReleaseDayEvents();

// Splits a file's bytes into lines: CR LF, a lone CR or a lone LF ends a line, the last line
// needs no end, and a NUL byte ends the text.
QList<QByteArray> SplitEventLines(const QByteArray& bytes);

// The events text of the date's day and month: the datas.txt section, then "Dia das Mães" or
// "Dia dos Pais", then the santos.txt text, separated by CR LF; empty when there is nothing.
QByteArray DayEvents(TDateTime date);
