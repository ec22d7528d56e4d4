// What the placement of a table row leaves in the window.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QSize>
#include <QTest>

#include "main1a.h"
#include "picture_control.h"
#include "placement_table.h"
#include "slider.h"

namespace velmora {

// Checks what the placement of `row`'s picture left in `form`. positionBefore
// and bitmapBefore are the scale slider and the preview bitmap's size before it.
inline void ExpectPlacement(TForm1& form, const PlacementRow& row, int positionBefore, QSize bitmapBefore) {
  const QByteArray where = QByteArray::number(row.picW) + " x " + QByteArray::number(row.picH);
  const ConverterState& state = form.State();
  QVERIFY2(form.ScrollBar1->value() == row.sliderAfter, where);
  QVERIFY2(state.scale == row.scale, where);
  QVERIFY2(state.widthMM == row.widthMM && state.heightMM == row.heightMM, where);
  const QSize footprint(row.widthMM * 3, row.heightMM * 3);
  QVERIFY2(form.Panel2->size() == footprint, where);
  const QSize bitmap(form.Image2->Picture().Width(), form.Image2->Picture().Height());
  QVERIFY2(bitmap == (row.sliderAfter != positionBefore ? footprint : bitmapBefore), where);
  QVERIFY2(form.Label4->text() == QString::fromLatin1(row.label4), where + ": " + form.Label4->text().toUtf8());
  QVERIFY2(form.Label3->text() == QString::fromLatin1(row.label3), where + ": " + form.Label3->text().toUtf8());
  if (row.colour != kUnchanged)
    QVERIFY2(form.Label4->palette().color(QPalette::WindowText) == QColor(row.colour == kRed ? Qt::red : Qt::black),
             where);
}

}  // namespace velmora
