// nvdemo_skin: draws the demo set's skin. Writes into the set's Files folder
//   FormView.ini       the wizard's view configuration (section InstallView)
//   license.txt        the licence text, GBK
//   Images\*.png       every picture that FormView.ini names
// Pictures are drawn at twice their size so that they stay sharp on a screen
// scaled 2×; the pages scale them into their places, and the balloon's hint,
// which has no place of its own, says so by the "@2x" in its name.
//
//   nvdemo_skin <Files folder>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <cstdio>
#include <string>

#include "platform/codepage.h"

namespace {

// Every canvas is allocated kScale times its nominal size and its painter is scaled by the same
// factor, so drawing code works in nominal units. The 620×265 header, for example, is saved as
// 1240×530 pixels.
constexpr int kScale = 2;
const QColor kBlueDeep(8, 84, 178);
const QColor kBlue(11, 111, 209);
const QColor kCyan(25, 167, 232);
const QColor kWhite(255, 255, 255);
const QString kProduct = QStringLiteral("诺瓦税务申报套件");

// Set in main to Files/Images before any picture is drawn; Canvas::Save writes every picture into
// it.
QString g_images;

// Stores the pixel size multiplied by kScale. Only Text uses these fonts, and it divides the size
// back before drawing.
QFont Font(int px, bool bold = false) {
  QFont f;
  f.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(px * kScale);
  f.setBold(bold);
  return f;
}

// Owns one image and its painter. The painter begins in the constructor and ends in Save, so all
// drawing happens between the two, and each canvas is saved once.
struct Canvas {
  QImage image;
  QPainter p;
  Canvas(int w, int h) : image(w * kScale, h * kScale, QImage::Format_ARGB32_Premultiplied) {
    // Areas that are never painted stay fully transparent, which is what Save later tests to
    // decide on an alpha channel.
    image.fill(Qt::transparent);
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(kScale, kScale);
  }
  // A picture without transparent pixels is written without an alpha
  // channel: smaller, and the wizard decodes it without premultiplying.
  bool Save(const QString& name) {
    p.end();
    bool opaque = true;
    // The opaque flag also ends the outer loop at the first pixel that is not opaque. Button's
    // round ends leave transparent corners, so it keeps alpha; Done fills its whole canvas white
    // first, so it is saved as RGB32.
    for (int y = 0; y < image.height() && opaque; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(line[x]) != 255) {
          opaque = false;
          break;
        }
      }
    }
    if (opaque) image.convertTo(QImage::Format_RGB32);
    // Returns false when the write fails; main folds that into its overall result.
    return image.save(g_images + "/" + name);
  }
};

// The brand band: a diagonal blue gradient with soft light circles and a few
// thin contour lines, as the header of every page.
void Band(QPainter& p, const QRectF& r, int seed) {
  // Positions below are taken from r's width and height measured from the origin, not from r's
  // corner; every caller passes a rect at (0,0).
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, kBlueDeep);
  g.setColorAt(0.55, kBlue);
  g.setColorAt(1, kCyan);
  p.fillRect(r, g);
  p.setPen(Qt::NoPen);
  QRadialGradient glow(QPointF(r.width() * 0.82, r.height() * 0.15), r.height() * 0.9);
  glow.setColorAt(0, QColor(255, 255, 255, 60));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.setBrush(glow);
  p.drawRect(r);
  p.setBrush(QColor(255, 255, 255, 16));
  p.drawEllipse(QPointF(r.width() * 0.9, r.height() * 0.95), r.height() * 0.55, r.height() * 0.55);
  p.drawEllipse(QPointF(r.width() * 0.06, r.height() * 0.1), r.height() * 0.4, r.height() * 0.4);
  QPen line(QColor(255, 255, 255, 26), 1);
  p.setPen(line);
  p.setBrush(Qt::NoBrush);
  // Six waves start at 55% of the height, 7% apart. The seed shifts the first control point's lift
  // by 0, 6 or 12 units through (i + seed) % 3, so pages drawn with different seeds get slightly
  // different contours. With seed 0 and i = 1, the lift is 46 units.
  for (int i = 0; i < 6; ++i) {
    QPainterPath wave;
    const qreal y0 = r.height() * (0.55 + 0.07 * i);
    wave.moveTo(0, y0);
    wave.cubicTo(r.width() * 0.3, y0 - 40 - 6 * ((i + seed) % 3), r.width() * 0.6, y0 + 36, r.width(), y0 - 18);
    p.drawPath(wave);
  }
}

// The suite's mark: a rounded white square with a blue tick.
void Mark(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(kWhite);
  // The corner radius and the tick's points are fractions of the width, so the mark scales with r;
  // callers pass squares, since the width is used for both axes.
  p.drawRoundedRect(r, r.width() * 0.26, r.width() * 0.26);
  QPen tick(kBlue, r.width() * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(tick);
  const qreal x = r.x(), y = r.y(), s = r.width();
  p.drawPolyline(QPolygonF({QPointF(x + s * 0.24, y + s * 0.52), QPointF(x + s * 0.43, y + s * 0.7),
                            QPointF(x + s * 0.77, y + s * 0.31)}));
}

void Text(QPainter& p, const QRectF& r, const QString& t, const QFont& f, const QColor& c,
          int align = Qt::AlignCenter) {
  QFont scaled = f;
  // The font arrives with its size doubled by Font. Halving it here gives nominal units, and the
  // painter's scale doubles it again on the image. Font(14), for example, becomes 28, back to 14,
  // and is drawn 28 pixels tall.
  scaled.setPixelSize(f.pixelSize() / kScale);
  p.setFont(scaled);
  p.setPen(c);
  p.drawText(r, align, t);
}

bool Button(const QString& name, int w, int h, bool hover) {
  Canvas c(w, h);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, hover ? QColor(40, 150, 236) : QColor(22, 130, 224));
  g.setColorAt(1, hover ? QColor(20, 132, 226) : QColor(4, 108, 204));
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(g);
  // A radius of half the height makes both ends fully round. The lighter overlay covers the top
  // half, inset by one unit, and is stronger on hover.
  const qreal radius = h / 2.0;
  c.p.drawRoundedRect(QRectF(0, 0, w, h), radius, radius);
  c.p.setBrush(QColor(255, 255, 255, hover ? 40 : 28));
  c.p.drawRoundedRect(QRectF(1, 1, w - 2, h / 2.0), radius - 1, radius - 1);
  return c.Save(name);
}

bool Radio(const QString& name, bool checked) {
  Canvas c(18, 18);
  c.p.setPen(QPen(checked ? kBlue : QColor(176, 186, 198), 1.5));
  c.p.setBrush(kWhite);
  // The ring is inset 1.5 units, so the 1.5-wide pen stays inside the 18-unit canvas, from 0.75 to
  // 17.25. The checked dot is centred at 9, like the ring.
  c.p.drawEllipse(QRectF(1.5, 1.5, 15, 15));
  if (checked) {
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(kBlue);
    c.p.drawEllipse(QRectF(5, 5, 8, 8));
  }
  return c.Save(name);
}

bool SelfIcon(const QString& name) {
  // Three sliders: "choose for yourself".
  Canvas c(16, 16);
  QPen pen(QColor(0, 147, 216), 1.4, Qt::SolidLine, Qt::RoundCap);
  c.p.setPen(pen);
  const qreal ys[3] = {3.5, 8, 12.5};
  // Paired with ys by index, so each line's knob sits at a different x, giving three staggered
  // sliders. The knobs are filled white and outlined with the same blue pen.
  const qreal knobs[3] = {10.5, 5, 9};
  for (int i = 0; i < 3; ++i) c.p.drawLine(QPointF(2, ys[i]), QPointF(14, ys[i]));
  c.p.setBrush(kWhite);
  for (int i = 0; i < 3; ++i) c.p.drawEllipse(QPointF(knobs[i], ys[i]), 2, 2);
  return c.Save(name);
}

bool QuickTop(const QString& name) {
  Canvas c(620, 265);
  Band(c.p, QRectF(0, 0, 620, 265), 0);
  // A calm white arc at the bottom edge leads into the white page body.
  QPainterPath arc;
  arc.moveTo(0, 265);
  arc.lineTo(0, 250);
  // The control point at y 226 lifts the middle of the white edge to 238, a quarter of 250 plus
  // half of 226 plus a quarter of 250, so the band curves into the page body.
  arc.quadTo(310, 226, 620, 250);
  arc.lineTo(620, 265);
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(kWhite);
  c.p.drawPath(arc);
  Text(c.p, QRectF(0, 186, 620, 24), QStringLiteral("安全  ·  便捷  ·  智能申报"), Font(14), QColor(255, 255, 255, 200));
  return c.Save(name);
}

bool Logo(const QString& name) {
  Canvas c(170, 40);
  Mark(c.p, QRectF(2, 6, 28, 28));
  Text(c.p, QRectF(38, 0, 132, 40), QStringLiteral("诺瓦税务"), Font(17, true), kWhite, Qt::AlignVCenter | Qt::AlignLeft);
  return c.Save(name);
}

bool CPName(const QString& name) {
  Canvas c(400, 80);
  Text(c.p, QRectF(0, 4, 400, 46), kProduct, Font(32, true), kWhite);
  Text(c.p, QRectF(0, 50, 400, 26), QStringLiteral("2026 版"), Font(15), QColor(255, 255, 255, 215));
  return c.Save(name);
}

// One row per InstallingTop frame, indexed by the frame number. The six frames drawn in main and
// the six dots below rely on this count.
const char* kFeatures[6][2] = {
    {"一键申报", "报表自动校验，一次提交到位"},
    {"数据安全", "本地加密存储，申报数据只属于您"},
    {"智能提醒", "申报期限到期前及时提醒"},
    {"多税种支持", "增值税、所得税、附加税一站办理"},
    {"发票管理", "开票、查验、汇总轻松完成"},
    {"持续更新", "政策变化随时升级，始终合规"},
};

bool InstallingTop(int frame) {
  Canvas c(620, 241);
  Band(c.p, QRectF(0, 0, 620, 241), frame);
  // A feature card per frame; the dots below show which one.
  const QRectF card(150, 58, 320, 112);
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(QColor(255, 255, 255, 34));
  c.p.drawRoundedRect(card, 16, 16);
  Mark(c.p, QRectF(card.left() + 24, card.top() + 30, 52, 52));
  Text(c.p, QRectF(card.left() + 92, card.top() + 22, 220, 38), QString::fromUtf8(kFeatures[frame][0]), Font(24, true),
       kWhite, Qt::AlignLeft | Qt::AlignVCenter);
  Text(c.p, QRectF(card.left() + 92, card.top() + 62, 220, 26), QString::fromUtf8(kFeatures[frame][1]), Font(13),
       QColor(255, 255, 255, 220), Qt::AlignLeft | Qt::AlignVCenter);
  for (int i = 0; i < 6; ++i) {
    c.p.setBrush(i == frame ? kWhite : QColor(255, 255, 255, 90));
    const qreal w = i == frame ? 18 : 6;
    // Each dot is 6 wide on a 12-unit step from x 276. The current dot is 18 wide, so later dots
    // move 12 further right. For frame 2, dots start at 276, 288, 300 (ending at 318), then 324,
    // 336, 348, leaving a 6-unit gap throughout.
    const qreal x = 310 - 34 + i * 12 + (i > frame ? 12 : 0);
    c.p.drawRoundedRect(QRectF(x, 196, w, 6), 3, 3);
  }
  // The name comes from the frame, matching ImageInstallingTop0 to 5 in kFormView.
  return c.Save(QStringLiteral("InstallingTop%1.png").arg(frame));
}

bool Bar(const QString& name, bool front) {
  Canvas c(540, 10);
  c.p.setPen(Qt::NoPen);
  if (front) {
    QLinearGradient g(0, 0, 540, 0);
    g.setColorAt(0, kBlue);
    g.setColorAt(1, kCyan);
    c.p.setBrush(g);
  } else {
    c.p.setBrush(QColor(230, 236, 243));
  }
  c.p.drawRoundedRect(QRectF(0, 0, 540, 10), 5, 5);
  return c.Save(name);
}

bool Done(const QString& name, const QString& title, const QString& sub) {
  Canvas c(620, 420);
  // Filling the whole canvas white keeps every pixel opaque, so Save writes this picture without
  // alpha.
  c.p.fillRect(QRectF(0, 0, 620, 420), kWhite);
  Band(c.p, QRectF(0, 0, 620, 290), 2);
  QPainterPath arc;
  arc.moveTo(0, 290);
  arc.lineTo(0, 272);
  arc.quadTo(310, 244, 620, 272);
  arc.lineTo(620, 290);
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(kWhite);
  c.p.drawPath(arc);
  // A large tick in a ring.
  c.p.setBrush(QColor(255, 255, 255, 40));
  c.p.drawEllipse(QPointF(310, 104), 50, 50);
  c.p.setBrush(kWhite);
  c.p.drawEllipse(QPointF(310, 104), 38, 38);
  QPen tick(kBlue, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  c.p.setPen(tick);
  // The tick's points sit around the ring's centre (310, 104), inside the 38-unit white disc.
  c.p.drawPolyline(QPolygonF({QPointF(292, 105), QPointF(305, 118), QPointF(330, 92)}));
  Text(c.p, QRectF(0, 166, 620, 44), title, Font(28, true), kWhite);
  Text(c.p, QRectF(0, 210, 620, 26), sub, Font(14), QColor(255, 255, 255, 215));
  return c.Save(name);
}

// The balloon shows its picture at the picture's own size: the name's "@2x"
// tells it (and Qt's image reader) that this one is drawn at twice its size.
bool InstalledHint(const QString& name) {
  // A small speech bubble pointing left.
  Canvas c(132, 40);
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(10, 4, 118, 30), 8, 8);
  QPainterPath tip;
  tip.moveTo(11, 13);
  tip.lineTo(3, 19);
  tip.lineTo(11, 25);
  // Merging the tip into the bubble makes one path, so the translucent shadow and fill are each
  // painted once, with no darker seam where two shapes would overlap.
  bubble = bubble.united(tip);
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(QColor(0, 0, 0, 30));
  // The shadow is drawn first, 2 units lower, so the bubble covers all of it except the bottom
  // edge.
  c.p.drawPath(bubble.translated(0, 2));
  c.p.setBrush(QColor(51, 51, 51, 235));
  c.p.drawPath(bubble);
  Text(c.p, QRectF(12, 4, 116, 30), QStringLiteral("该产品已安装"), Font(12), kWhite);
  return c.Save(name);
}

const char* kFormView =
    "; The installer's look. Picture names are files in Files\\Images.\r\n"
    "[InstallView]\r\n"
    "ImageQuickTop=QuickTop.png\r\n"
    "ImageQuickLogo=Logo.png\r\n"
    "ImageQuickCPName=CPName.png\r\n"
    "ImageQuickDoButton=QuickDo1.png\r\n"
    "ImageQuickDoButtonOver=QuickDoOver1.png\r\n"
    "ImageSelfButton=SelfSet.png\r\n"
    "ImageRadioChecked=RadioChecked.png\r\n"
    "ImageRadioUnChecked=RadioUnChecked.png\r\n"
    "ImageLargeButton=LargeButton.png\r\n"
    "ImageLargeButtonOver=LargeButtonOver.png\r\n"
    "ImageSmallButton=SmallButton.png\r\n"
    "ImageSmallButtonOver=SmallButtonOver.png\r\n"
    "ImageInstalledHint=InstalledHint@2x.png\r\n"
    "ImageInstallingTop0=InstallingTop0.png\r\n"
    "ImageInstallingTop1=InstallingTop1.png\r\n"
    "ImageInstallingTop2=InstallingTop2.png\r\n"
    "ImageInstallingTop3=InstallingTop3.png\r\n"
    "ImageInstallingTop4=InstallingTop4.png\r\n"
    "ImageInstallingTop5=InstallingTop5.png\r\n"
    "ImageProcessBack=ProcessBack.png\r\n"
    "ImageProcessFront=ProcessFront.png\r\n"
    "ImageInstallDone=InstallDone.png\r\n"
    "ImageRepairDone=RepairDone.png\r\n"
    "ImageUnInstallDone=UnInstallDone.png\r\n"
    "\r\n"
    "[ZelUpdateView]\r\n"
    "SkinTitle=诺瓦税务 手工升级\r\n"
    "Comment=升级前请关闭正在运行的诺瓦税务软件。\r\n"
    "BannerImage=UpdateBanner.png\r\n";

const char* kLicense =
    "诺瓦税务申报套件 最终用户许可协议\r\n"
    "\r\n"
    "请在安装本软件前仔细阅读本协议。安装、复制或使用本软件，即表示您同意受本协议条款的约束。\r\n"
    "\r\n"
    "一、许可范围\r\n"
    "本软件仅供被许可单位在其自有计算机上用于办理税务申报业务。未经书面许可，不得出租、出借、转让或再许可本软件。\r\n"
    "\r\n"
    "二、数据与隐私\r\n"
    "您的申报数据保存在您的计算机上，由您自行管理。本软件仅在您主动申报或升级时与服务器通信。\r\n"
    "\r\n"
    "三、软件升级\r\n"
    "为适应税收政策的变化，本软件会提供升级。升级内容同样受本协议约束。\r\n"
    "\r\n"
    "四、免责声明\r\n"
    "本软件按现状提供。对于因使用本软件而产生的间接损失，许可方在法律允许的范围内不承担责任。\r\n"
    "\r\n"
    "五、其他\r\n"
    "本协议适用中华人民共和国法律。如本协议的某一条款无效，其余条款仍然有效。\r\n";

// Truncating replaces a file left by an earlier run. The result is true only when every byte was
// written.
bool WriteBytes(const QString& path, const std::string& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QGuiApplication is built, so the tool runs without a display; the application
  // object is still needed for fonts and text drawing.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // A usage error returns 2, while a folder or write failure returns 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: nvdemo_skin <Files folder>\n");
    return 2;
  }
  const QString files = QString::fromLocal8Bit(argv[1]);
  g_images = files + "/Images";
  if (!QDir().mkpath(g_images)) {
    std::fprintf(stderr, "nvdemo_skin: cannot create %s\n", qPrintable(g_images));
    return 1;
  }
  bool ok = true;
  // Code page 65001 is UTF-8 and 936 is GBK; both text files are written in GBK.
  ok &= WriteBytes(files + "/FormView.ini", platform::ConvertCodePage(kFormView, 65001, 936));
  ok &= WriteBytes(files + "/license.txt", platform::ConvertCodePage(kLicense, 65001, 936));
  // Within a line, && stops at the first picture that fails; &= still lets later lines run. ok
  // ends false if any write failed.
  ok &= QuickTop("QuickTop.png") && Logo("Logo.png") && CPName("CPName.png");
  ok &= Button("QuickDo1.png", 220, 52, false) && Button("QuickDoOver1.png", 220, 52, true);
  ok &= Button("LargeButton.png", 170, 48, false) && Button("LargeButtonOver.png", 170, 48, true);
  ok &= Button("SmallButton.png", 100, 36, false) && Button("SmallButtonOver.png", 100, 36, true);
  ok &= SelfIcon("SelfSet.png") && Radio("RadioChecked.png", true) && Radio("RadioUnChecked.png", false);
  for (int i = 0; i < 6; ++i) ok &= InstallingTop(i);
  ok &= Bar("ProcessBack.png", false) && Bar("ProcessFront.png", true);
  ok &= Done("InstallDone.png", QStringLiteral("安装完成"), QStringLiteral("诺瓦税务申报套件已成功安装到您的电脑"));
  ok &= Done("RepairDone.png", QStringLiteral("修复完成"), QStringLiteral("所有组件均已恢复到正常状态"));
  ok &= Done("UnInstallDone.png", QStringLiteral("卸载完成"), QStringLiteral("感谢您使用诺瓦税务申报套件"));
  ok &= InstalledHint("InstalledHint@2x.png");
  {
    // The manual update tool's banner, which kFormView names as BannerImage, drawn inline with
    // seed 1.
    Canvas c(605, 94);
    Band(c.p, QRectF(0, 0, 605, 94), 1);
    Text(c.p, QRectF(24, 0, 400, 94), QStringLiteral("手工升级安装工具"), Font(22, true), kWhite,
         Qt::AlignLeft | Qt::AlignVCenter);
    ok &= c.Save("UpdateBanner.png");
  }
  if (!ok) {
    std::fprintf(stderr, "nvdemo_skin: could not write the skin into %s\n", qPrintable(files));
    return 1;
  }
  return 0;
}
