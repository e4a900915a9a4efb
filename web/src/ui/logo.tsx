import { LOGO_BODY, LOGO_EYES, LOGO_FOLD, LOGO_SMILE, LOGO_VIEW_BOX } from "./logo-paths";

export function LogoMark(props: { size?: number; className?: string; title?: string }) {
  const size = props.size ?? 40;
  return (
    <svg
      viewBox={LOGO_VIEW_BOX}
      width={size}
      height={size}
      className={props.className}
      role={props.title ? "img" : undefined}
      aria-label={props.title}
      aria-hidden={props.title ? undefined : true}
      data-logo-mark=""
    >
      <path fill="#52acda" d={LOGO_BODY} />
      <path fill="#5cbbea" d={LOGO_FOLD} />
      <path className="tandrill-eyes" fill="#fff" d={LOGO_EYES} />
      <path className="tandrill-smile" fill="#fff" d={LOGO_SMILE} />
    </svg>
  );
}
