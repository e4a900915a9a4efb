// Dialog parts over the native dialog element.
import { X } from "lucide-react";
import {
  createContext,
  useContext,
  useEffect,
  useId,
  useRef,
  type ComponentPropsWithoutRef,
  type ComponentPropsWithRef,
  type MouseEvent,
  type ReactNode,
} from "react";
import { uiCatalog } from "../i18n/ui";
import { useTranslator } from "../i18n/react";

const TitleId = createContext<string | undefined>(undefined);

function enclosingDialog(node: Element | null): HTMLDialogElement | null {
  return node?.closest("dialog") ?? null;
}

export function Root(props: ComponentPropsWithRef<"dialog">) {
  return <dialog {...props} className={`modal ${props.className ?? ""}`} />;
}

export function Panel(props: ComponentPropsWithoutRef<"div">) {
  return <div {...props} className={`modal-box ${props.className ?? ""}`} />;
}

export function Form(props: ComponentPropsWithoutRef<"form">) {
  return <form method="dialog" {...props} className={`modal-box ${props.className ?? ""}`} />;
}

export function Header(props: ComponentPropsWithoutRef<"header">) {
  return <header {...props} className={`mb-3 flex items-center gap-2 ${props.className ?? ""}`} />;
}

export function Heading(props: ComponentPropsWithoutRef<"div">) {
  return <div {...props} className={`flex flex-1 items-center gap-2 ${props.className ?? ""}`} />;
}

export function Title(props: ComponentPropsWithoutRef<"h3">) {
  const id = useContext(TitleId);
  return <h3 id={props.id ?? id} {...props} className={`text-lg font-semibold ${props.className ?? ""}`} />;
}

export function Icon(props: { children: ReactNode }) {
  return <span className="text-[var(--td-icon)]">{props.children}</span>;
}

export function CloseIcon() {
  return <X size={18} aria-hidden />;
}

/** Runs the caller's handler, then closes the nearest dialog unless the handler prevented it. */
export function Close(props: ComponentPropsWithoutRef<"button">) {
  const t = useTranslator(uiCatalog);
  const { onClick, children, ...rest } = props;
  const handle = (event: MouseEvent<HTMLButtonElement>) => {
    onClick?.(event);
    if (event.defaultPrevented) return;
    event.preventDefault();
    enclosingDialog(event.currentTarget)?.close();
  };
  return (
    <button type="button" aria-label={t("dialog.close")} className="btn btn-ghost btn-sm btn-square" {...rest} onClick={handle}>
      {children ?? <CloseIcon />}
    </button>
  );
}

export function BackdropButton() {
  return (
    <button type="submit" tabIndex={-1} aria-hidden className="h-full w-full cursor-default opacity-0">
      {""}
    </button>
  );
}

/** A click beside the panel submits this form and so closes the dialog. */
export function Backdrop(props: ComponentPropsWithoutRef<"form">) {
  return (
    <form method="dialog" {...props} className={`modal-backdrop ${props.className ?? ""}`}>
      <BackdropButton />
    </form>
  );
}

export function Actions(props: ComponentPropsWithoutRef<"div">) {
  return <div {...props} className={`modal-action ${props.className ?? ""}`} />;
}

export function Back(props: ComponentPropsWithoutRef<"button">) {
  return <button type="button" className="btn btn-ghost btn-sm" {...props} />;
}

export interface LayoutProps {
  title?: ReactNode;
  icon?: ReactNode;
  noForm?: boolean;
  children?: ReactNode;
  onSubmit?: ComponentPropsWithoutRef<"form">["onSubmit"];
}

/** Header with icon, title and Close; content in a Form (or a Panel); a Backdrop. */
export function Layout(props: LayoutProps) {
  const titleId = useId();
  const marker = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const dialog = enclosingDialog(marker.current);
    if (!dialog || props.title === undefined) return;
    if (dialog.hasAttribute("aria-label") || dialog.hasAttribute("aria-labelledby")) return;
    dialog.setAttribute("aria-labelledby", titleId);
    return () => {
      if (dialog.getAttribute("aria-labelledby") === titleId) dialog.removeAttribute("aria-labelledby");
    };
  }, [titleId, props.title]);
  const content = (
    <>
      <span ref={marker} hidden />
      <Header>
        <Heading>
          {props.icon !== undefined && <Icon>{props.icon}</Icon>}
          {props.title !== undefined && <Title id={titleId}>{props.title}</Title>}
        </Heading>
        <Close />
      </Header>
      {props.children}
    </>
  );
  return (
    <TitleId.Provider value={titleId}>
      {props.noForm ? <Panel>{content}</Panel> : <Form onSubmit={props.onSubmit}>{content}</Form>}
      <Backdrop />
    </TitleId.Provider>
  );
}
